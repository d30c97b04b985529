#!/usr/bin/env python3
"""Hangs the board for the watchdog acceptance, right after one of systemd's
hardware watchdog pings has been seen. PID 1 ignores SIGSTOP, so a tracer
holds it: PTRACE_SEIZE, then each system call of PID 1 until an
ioctl(WDIOC_KEEPALIVE) returns (a ping), then HOLD seconds more of tracing
(so that the last ping is known), then
  freeze: PID 1 stopped by PTRACE_INTERRUPT and never resumed; this process
          stays, holding it;
  crash:  PID 1 let go, and the kernel crashed through /proc/sysrq-trigger.
Each ping appends a line to DIR/pings, and the hang writes DIR/hang, just
before it, so that the files' times on the shared results folder are the
host's clock at the last ping and at the hang. i386 only.
  hang.py freeze|crash HOLD DIR"""
import ctypes
import os
import sys
import time

PTRACE_GETREGS, PTRACE_DETACH, PTRACE_SYSCALL = 12, 17, 24
PTRACE_SEIZE, PTRACE_INTERRUPT = 0x4206, 0x4207
PTRACE_O_TRACESYSGOOD = 1
WALL = 0x40000000
SYS_IOCTL = 54                      # i386
WDIOC_KEEPALIVE = 0x80045705        # _IOR('W', 5, int)
ENOSYS = 38                         # eax at a system call's entry: -ENOSYS

libc = ctypes.CDLL(None, use_errno=True)
libc.ptrace.argtypes = [ctypes.c_long, ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p]
libc.ptrace.restype = ctypes.c_long


class Regs(ctypes.Structure):
    """struct user_regs_struct of i386."""
    _fields_ = [(name, ctypes.c_long) for name in (
        "ebx", "ecx", "edx", "esi", "edi", "ebp", "eax", "xds", "xes", "xfs",
        "xgs", "orig_eax", "eip", "xcs", "eflags", "esp", "xss")]


def ptrace(request, data=0):
    if libc.ptrace(request, 1, None, ctypes.c_void_p(data)) == -1:
        errno = ctypes.get_errno()
        raise OSError(errno, f"ptrace({request}) of PID 1: {os.strerror(errno)}")


def stamp(path, text):
    with open(path, "a", encoding="ascii") as f:
        f.write(f"{text} {time.time():.6f}\n")


def main():
    if len(sys.argv) != 4 or sys.argv[1] not in ("freeze", "crash"):
        sys.exit("usage: hang.py freeze|crash HOLD DIR")
    mode, hold, folder = sys.argv[1], float(sys.argv[2]), sys.argv[3]
    ptrace(PTRACE_SEIZE, PTRACE_O_TRACESYSGOOD)
    ptrace(PTRACE_INTERRUPT)
    deadline = None
    stopped = False
    interrupting = False
    regs = Regs()
    while True:
        if not stopped:
            pid, status = os.waitpid(1, os.WNOHANG | WALL)
            if pid == 0:
                if deadline is not None and time.monotonic() >= deadline and not interrupting:
                    ptrace(PTRACE_INTERRUPT)
                    interrupting = True
                time.sleep(0.001)
                continue
            stopped = True
        if interrupting:
            break
        signal = 0
        stop = os.WSTOPSIG(status)
        if stop == 0x80 | 5:  # a system call's entry or exit (SIGTRAP | 0x80)
            libc.ptrace(PTRACE_GETREGS, 1, None, ctypes.byref(regs))
            if (regs.orig_eax == SYS_IOCTL and regs.ecx & 0xffffffff == WDIOC_KEEPALIVE
                    and regs.eax != -ENOSYS):
                stamp(os.path.join(folder, "pings"), "ping")
                if deadline is None:
                    deadline = time.monotonic() + hold
        elif status >> 16 == 0 and stop != 5:  # a signal for PID 1: deliver it
            signal = stop
        ptrace(PTRACE_SYSCALL, signal)
        stopped = False
    # PID 1 is stopped now and sends no more pings.
    if mode == "freeze":
        stamp(os.path.join(folder, "hang"), "freeze")
        while True:
            time.sleep(3600)
    ptrace(PTRACE_DETACH)
    stamp(os.path.join(folder, "hang"), "crash")
    with open("/proc/sysrq-trigger", "w", encoding="ascii") as trigger:
        trigger.write("c")


main()
