/* lowio: the board's I2C access layer, one context per opened bus.
 *
 * Every call takes the handle that lowio_i2c_init() returned, also when the
 * bus could not be opened (NULL or a context without a device): such a call
 * fails with a negative errno value and touches no caller buffer. */
#ifndef LOWIO_I2C_H
#define LOWIO_I2C_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct lowio_i2c_context lowio_i2c_context;

/* Writes the path of the device file that lowio_i2c_init() opens for I2C
 * bus @bus into @path, @size bytes at most with the terminating NUL: the one
 * place that knows it, for messages that name the device.
 * @return the path's length; -EINVAL for a NULL @path; -ENAMETOOLONG when
 *         @size cannot hold it, and then @path holds no path (an empty
 *         string when @size is not 0). */
int lowio_i2c_device_path(int bus, char *path, size_t size);

/* Opens the device file of I2C bus @bus.
 * @return a new context, to be released with lowio_i2c_stop(); when the
 *         device cannot be opened, a context without a device whose calls
 *         fail with the open's error; NULL only when memory is exhausted. */
lowio_i2c_context *lowio_i2c_init(int bus);

/* The 7-bit addresses that a slave may have: the others are reserved by the
 * I2C bus itself. */
#define LOWIO_I2C_ADDRESS_MIN 0x03
#define LOWIO_I2C_ADDRESS_MAX 0x77

/* Selects the 7-bit slave address (0x03..0x77) that later transfers go to.
 * A failed selection leaves none: the transfers that follow send nothing
 * until a selection succeeds. The address is never taken from a kernel
 * driver that holds it.
 * @return 0 on success; -EINVAL for a NULL context or an address outside
 *         0x03..0x77; the open's negative errno for a bus that was not
 *         opened; -EBUSY when a kernel driver holds the address; another
 *         negative errno of the I2C_SLAVE request otherwise. */
int lowio_i2c_address(lowio_i2c_context *ctx, int address);

/* On a context whose bus could not be opened, the transfers below fail with
 * the open's negative errno before any other check: a transfer before the
 * first selection tells, sending nothing, whether the bus was opened
 * (-EDESTADDRREQ) or why not. */

/* Sends one byte to the selected slave as one write transfer.
 * @return 0 on success; -EDESTADDRREQ, sending nothing, when no selection
 *         has succeeded on @ctx or the last one failed; another negative
 *         errno value on failure (-EIO when the transfer was cut short). */
int lowio_i2c_write_byte(lowio_i2c_context *ctx, uint8_t byte);

/* Sends @length bytes of @data, in order, as one write transfer.
 * @return 0 on success; -EINVAL for a negative length or a NULL buffer;
 *         -EDESTADDRREQ, sending nothing, without a selected slave (see
 *         lowio_i2c_write_byte()); another negative errno value on failure
 *         (-EIO when cut short). */
int lowio_i2c_write(lowio_i2c_context *ctx, const uint8_t *data, int length);

/* Reads up to @length bytes from the selected slave in one read transfer.
 * @return the count of bytes read into @data, fewer than @length when the
 *         bus delivered fewer; or a negative errno value (-EINVAL for a
 *         negative length or a NULL buffer, -EDESTADDRREQ without a selected
 *         slave, see lowio_i2c_write_byte()); on failure nothing is written
 *         into @data. */
int lowio_i2c_read(lowio_i2c_context *ctx, uint8_t *data, int length);

/* Closes the bus and releases @ctx, whatever lowio_i2c_init() returned.
 * @return 0, or the negative errno value of closing the device. */
int lowio_i2c_stop(lowio_i2c_context *ctx);

#ifdef __cplusplus
}
#endif

#endif /* LOWIO_I2C_H */
