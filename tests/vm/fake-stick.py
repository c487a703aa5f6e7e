# nbdkit python fake-stick.py file=IMAGE size=BYTES mode=wraps|drops|fails
#
# An NBD export for the test guest: a stick that reports SIZE bytes but holds
# only what IMAGE holds (its file size), as counterfeit sticks do. Past that:
#   wraps  an address lands on its remainder (the high bits ignored)
#   drops  writes vanish, reads give zeros
#   fails  writes vanish, reads fail with an I/O error
import errno
import os

import nbdkit

API_VERSION = 2

image = None
size = 0
mode = None


def config(key, value):
    global image, size, mode
    if key == "file":
        image = value
    elif key == "size":
        size = int(value)
    elif key == "mode":
        mode = value
    else:
        raise RuntimeError("unknown parameter " + key)


def config_complete():
    if image is None or size <= 0 or mode not in ("wraps", "drops", "fails"):
        raise RuntimeError("file=, size= and mode=wraps|drops|fails are needed")


def open(readonly):
    return os.open(image, os.O_RDONLY if readonly else os.O_RDWR)


def close(h):
    os.close(h)


def get_size(h):
    return size


def pieces(h, count, offset):
    """(start in the request, length, offset in the image or None past it)"""
    held = os.fstat(h).st_size
    done = 0
    while done < count:
        at = offset + done
        if at < held:
            length = min(count - done, held - at)
            yield done, length, at
        elif mode == "wraps":
            length = min(count - done, held - at % held)
            yield done, length, at % held
        else:
            length = count - done
            yield done, length, None
        done += length


def pread(h, buf, offset, flags):
    for start, length, at in pieces(h, len(buf), offset):
        if at is not None:
            buf[start:start + length] = os.pread(h, length, at)
        elif mode == "fails":
            nbdkit.set_error(errno.EIO)
            raise OSError(errno.EIO, "past the real size")
        else:
            buf[start:start + length] = bytes(length)


def pwrite(h, buf, offset, flags):
    for start, length, at in pieces(h, len(buf), offset):
        if at is not None:
            os.pwrite(h, buf[start:start + length], at)


def flush(h, flags):
    os.fsync(h)
