# Type stubs of orvek.baro, the Python module of liborvek-baro.
from types import TracebackType
from typing import Optional, Type

__version__: str

class SensorNotFoundError(OSError):
    """The sensor did not identify when the GY65 object was made."""

    # None where no system error is the cause (a chip that answers with
    # another id, a calibration without temperatures).
    errno: Optional[int]  # type: ignore[assignment]
    strerror: Optional[str]  # type: ignore[assignment]
    filename: Optional[str]
    device: str
    bus: int
    address: int
    # None where nothing was read.
    chip_id: Optional[int]

# The SensorNotFoundError of an errno that OSError(errno, ...) makes a
# PermissionError (EACCES, EPERM) or a FileNotFoundError (ENOENT) is one of
# these, and so also that class of Python's; its cause is always a system
# error.
class BusPermissionError(SensorNotFoundError, PermissionError):
    """A SensorNotFoundError that is a PermissionError."""

    errno: int
    strerror: str
    filename: str

class BusNotFoundError(SensorNotFoundError, FileNotFoundError):
    """A SensorNotFoundError that is a FileNotFoundError."""

    errno: int
    strerror: str
    filename: str

class NoReadingError(ValueError):
    """A reading that has no result."""

def adapter_bus(name: str) -> int:
    """The number of the I2C bus whose adapter is named `name`."""

class GY65:
    """A GY-65 sensor on an I2C bus: orvek::GY65 of liborvek-baro."""

    def __init__(self, bus: int = 1, address: int = 0x77, mode: int = 3) -> None: ...
    def temperature(self) -> float: ...
    def pressure(self) -> int: ...
    def altitude(self, sealevel: float = 101325.0) -> float: ...
    def sealevel_pressure(self, altitude: float = 0.0) -> int: ...
    def close(self) -> None: ...
    @property
    def closed(self) -> bool: ...
    @property
    def bus(self) -> int: ...
    @property
    def address(self) -> int: ...
    @property
    def mode(self) -> int: ...
    def __enter__(self) -> GY65: ...
    def __exit__(
        self,
        exc_type: Optional[Type[BaseException]],
        exc: Optional[BaseException],
        tb: Optional[TracebackType],
    ) -> None: ...
