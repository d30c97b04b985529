# What the simulated board of the fast tests (testsupport/boardsim) models
# of sysfs GPIO and i2c-dev, checked on the real kernel with the emulated
# CP2112 bridge's lines and adapter: the modes of the files, what unexported
# lines and refused writes return, when a value file signals select(),
# short reads, and the errors of the I2C side. Where boardsim differs, the
# kernel is right.
# timeout: 180
. "$ACCEPTANCE_DIR/lib.sh"
. "$ACCEPTANCE_DIR/cp2112/cp2112.sh"

require "the emulated bridge registers its GPIO lines and I2C adapter" cp2112_start
# Line 2 is armed and left so (see cp2112.sh), line 3 becomes an output.
line=$((CP2112_GPIO_BASE + 2))

facts() {
  python3 - "$@" <<'PY'
import errno, fcntl, os, select, stat, subprocess, sys, time

what, line, bus, ctl, control = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4], sys.argv[5]
G = "/sys/class/gpio"
D = f"{G}/gpio{line}"
failed = 0


def fact(description, got, want):
    global failed
    ok = got == want
    failed += not ok
    print(f"{'ok' if ok else 'not ok'} - {description}" + ("" if ok else f": got {got!r}, want {want!r}"))


def outcome(action):
    try:
        result = action()
        return result if result is not None else "done"
    except OSError as error:
        return errno.errorcode[error.errno]


def write(path, text, flags=os.O_WRONLY):
    def act():
        fd = os.open(path, flags)
        try:
            return os.write(fd, text.encode())
        finally:
            os.close(fd)
    return outcome(act)


def read(path):
    with open(path, "rb", buffering=0) as f:
        return f.read()


def mode(path):
    return oct(stat.S_IMODE(os.stat(path).st_mode))


def signalled(fd, seconds=0.3):
    return bool(select.select([], [], [fd], seconds)[2])


def drive(level):
    subprocess.run([ctl, "--control", control, "gpio", "2", str(level)], check=True)


if what == "gpio":
    fact("export and unexport are write-only", (mode(f"{G}/export"), mode(f"{G}/unexport")), ("0o200", "0o200"))
    fact("an unexported line has no value file", outcome(lambda: read(f"{D}/value")), "ENOENT")
    fact("export refuses a number after blanks", write(f"{G}/export", f"  {line}\n"), "EINVAL")
    fact("export refuses a line of no chip", write(f"{G}/export", "100000\n"), "EINVAL")
    fact("export takes the number and a line end", write(f"{G}/export", f"{line}\n"), len(f"{line}\n"))
    fact("a second export is refused as busy", write(f"{G}/export", f"{line}\n"), "EBUSY")
    fact("the line's files are read-write for root only",
         [mode(f"{D}/{f}") for f in ("value", "direction", "edge")], ["0o644"] * 3)
    fact("a fresh line is an input without edges", (read(f"{D}/direction"), read(f"{D}/edge")), (b"in\n", b"none\n"))
    fact("an input's value cannot be written", write(f"{D}/value", "1\n"), "EPERM")
    fact("an unknown direction is refused", write(f"{D}/direction", "sideways\n"), "EINVAL")
    fact("an unknown edge is refused", write(f"{D}/edge", "up\n"), "EINVAL")
    fact("an edge needs no line end", write(f"{D}/edge", "both"), 4)
    # hid-cp2112 starts its poll with every line taken as low, so its first
    # pass reports a rising edge on a high line: let it pass before the open.
    time.sleep(1)

    fd = os.open(f"{D}/value", os.O_RDWR)
    fact("a value file signals at once after its open, before any read", signalled(fd), True)
    os.lseek(fd, 0, os.SEEK_SET)
    fact("a one-byte read gives the level alone", os.read(fd, 1), b"1")
    fact("after a read, the file waits for an edge", signalled(fd), False)
    fact("the rest of the text is the line end, then nothing", (os.read(fd, 8), os.read(fd, 8)), (b"\n", b""))
    fact("a value file is always readable for select()", bool(select.select([fd], [], [], 0)[0]), True)
    drive(0)
    fact("an edge signals the open file", signalled(fd, 3), True)
    os.lseek(fd, 0, os.SEEK_SET)
    fact("the read after it gives the new level", os.read(fd, 2), b"0\n")
    fact("and the file waits again", signalled(fd), False)
    drive(1)
    fact("the next edge signals again", signalled(fd, 3), True)
    fact("an armed input may still become an output, and keeps its edge",
         (write(f"{D}/direction", "out\n"), read(f"{D}/direction"), read(f"{D}/edge")), (4, b"out\n", b"both\n"))
    os.close(fd)

    O = f"{G}/gpio{line + 1}"
    write(f"{G}/export", f"{line + 1}\n")
    fact("direction high drives the new output high", (write(f"{O}/direction", "high\n"), read(f"{O}/value")), (5, b"1\n"))
    fact("an output takes no edge setting", write(f"{O}/edge", "both\n"), "EIO")
    fact("any non-zero number drives the output high", (write(f"{O}/value", "0"), write(f"{O}/value", "7\n"), read(f"{O}/value")), (1, 2, b"1\n"))
    fact("a value that is no number is refused", write(f"{O}/value", "high\n"), "EINVAL")
    fd = os.open(f"{O}/value", os.O_RDWR)
    os.read(fd, 2)
    fact("unexport removes the line", write(f"{G}/unexport", f"{line + 1}\n"), len(f"{line + 1}\n"))
    fact("a value file held across the unexport fails its reads", outcome(lambda: os.pread(fd, 2, 0)), "ENODEV")
    fact("and signals select() for good", (signalled(fd), signalled(fd)), (True, True))
    os.close(fd)
    fact("a second unexport is refused", write(f"{G}/unexport", f"{line + 1}\n"), "EINVAL")
else:
    dev = f"/dev/i2c-{bus}"
    I2C_SLAVE = 0x0703
    import grp
    # i2c-tools' udev rule gives the devices to the group i2c.
    fact("the bus device is read-write for root and the group i2c",
         (mode(dev), os.stat(dev).st_uid, os.stat(dev).st_gid), ("0o660", 0, grp.getgrnam("i2c").gr_gid))
    fd = os.open(dev, os.O_RDWR)
    fact("a slave address beyond 7 bits is refused", outcome(lambda: fcntl.ioctl(fd, I2C_SLAVE, 0x80)), "EINVAL")
    fcntl.ioctl(fd, I2C_SLAVE, 0x77)
    fact("plain write then read reaches the sensor", (os.write(fd, b"\xd0"), os.read(fd, 1)), (1, b"\x55"))
    fact("a read of 0 bytes is refused by this adapter", outcome(lambda: os.read(fd, 0)), "EINVAL")
    fact("the bus device cannot seek", outcome(lambda: os.lseek(fd, 0, os.SEEK_SET)), "ESPIPE")
    fcntl.ioctl(fd, I2C_SLAVE, 0x50)
    fact("a write nobody acknowledges fails with ETIMEDOUT on this adapter", outcome(lambda: os.write(fd, b"\0")), "ETIMEDOUT")
    fact("so does a read", outcome(lambda: os.read(fd, 1)), "ETIMEDOUT")
    os.close(fd)
    fd = os.open(dev, os.O_RDONLY)
    fcntl.ioctl(fd, I2C_SLAVE, 0x77)
    fact("a read-only open cannot write", outcome(lambda: os.write(fd, b"\xd0")), "EBADF")
    os.close(fd)
    fact("a bus that does not exist has no device", outcome(lambda: os.open("/dev/i2c-99", os.O_RDWR)), "ENOENT")

    def last_transfer():
        out = subprocess.run([ctl, "--control", control, "transfers"], check=True,
                             capture_output=True, text=True).stdout.splitlines()
        return out[-1].split(" -> ")[0] if out else ""

    I2C_SLAVE_FORCE = 0x0706
    adapter = f"/sys/bus/i2c/devices/i2c-{bus}"
    with open(f"{adapter}/new_device", "w") as f:
        f.write("dummy 0x77\n")
    try:
        fact("a driver bound at 0x77 shows as the client's driver link",
             os.path.basename(os.readlink(f"/sys/bus/i2c/devices/{bus}-0077/driver")), "dummy")
        fd = os.open(dev, os.O_RDWR)
        fcntl.ioctl(fd, I2C_SLAVE, 0x50)
        fact("I2C_SLAVE at an address a driver holds is refused as busy",
             outcome(lambda: fcntl.ioctl(fd, I2C_SLAVE, 0x77)), "EBUSY")
        outcome(lambda: os.write(fd, b"\xd0"))
        fact("and the descriptor keeps the address it had", last_transfer(), "0x50 write d0 read 0")
        os.close(fd)
        fd = os.open(dev, os.O_RDWR)
        outcome(lambda: os.write(fd, b"\xd0"))
        fact("a fresh descriptor writes to 0x00, the general call", last_transfer(), "0x00 write d0 read 0")
        fact("I2C_SLAVE_FORCE takes the address anyway", outcome(lambda: fcntl.ioctl(fd, I2C_SLAVE_FORCE, 0x77)), 0)
        os.close(fd)
    finally:
        with open(f"{adapter}/delete_device", "w") as f:
            f.write("0x77\n")
sys.exit(1 if failed else 0)
PY
}

check "sysfs GPIO behaves as boardsim models it" facts gpio "$line" "$CP2112_I2C_BUS" "$CP2112_DIR/cp2112ctl" "$CP2112_CONTROL"
check "i2c-dev behaves as boardsim models it" facts i2c "$line" "$CP2112_I2C_BUS" "$CP2112_DIR/cp2112ctl" "$CP2112_CONTROL"
