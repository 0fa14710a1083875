# Block devices over a bytearray for the VfsFat tests: 512-byte blocks, the
# ioctl protocol (1 init, 3 sync, 4 block count, 5 block size), and switches
# that make a call fail in the ways a real device can.


class RAMDisk:
    def __init__(self, blocks, data=None):
        self.data = data if data is not None else bytearray(blocks * 512)
        self.blocks = len(self.data) // 512
        self.block_size = 512   # what ioctl(5) answers
        self.count = self.blocks  # what ioctl(4) answers
        self.init_answer = None  # what ioctl(1) answers
        self.raise_in = None     # "read", "write" or "ioctl": that call raises
        self.answer = None       # readblocks/writeblocks return this instead of None
        self.reads = self.writes = self.syncs = 0

    def readblocks(self, block, buf):
        if self.raise_in == "read":
            raise ValueError("read fault at %d" % block)
        self.reads += 1
        start = block * 512
        buf[:] = self.data[start:start + len(buf)]
        return self.answer

    def writeblocks(self, block, buf):
        if self.raise_in == "write":
            raise KeyError("write fault at %d" % block)
        self.writes += 1
        start = block * 512
        self.data[start:start + len(buf)] = buf
        return self.answer

    def ioctl(self, op, arg):
        if self.raise_in == "ioctl":
            raise RuntimeError("ioctl fault %d" % op)
        if op == 1:
            return self.init_answer
        if op == 3:
            self.syncs += 1
            return 0
        if op == 4:
            return self.count
        if op == 5:
            return self.block_size
        return None


class OldStyleDisk:
    """A device with count() and sync() instead of ioctl."""

    def __init__(self, blocks):
        self.data = bytearray(blocks * 512)
        self.synced = 0

    def readblocks(self, block, buf):
        buf[:] = self.data[block * 512:block * 512 + len(buf)]

    def writeblocks(self, block, buf):
        self.data[block * 512:block * 512 + len(buf)] = buf

    def count(self):
        return len(self.data) // 512

    def sync(self):
        self.synced += 1


class ReadOnlyDisk:
    """A device without writeblocks."""

    def __init__(self, data):
        self.data = data

    def readblocks(self, block, buf):
        buf[:] = self.data[block * 512:block * 512 + len(buf)]

    def ioctl(self, op, arg):
        return len(self.data) // 512 if op == 4 else None
