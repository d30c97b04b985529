"""The Velmar board's sensor drivers: orvek.baro, the GY-65 barometric sensor."""
