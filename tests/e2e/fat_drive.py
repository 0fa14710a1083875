"""The computer's view of the board's USB drive: a small FAT12/FAT16 reader
and writer over whole-sector reads and writes, as a computer's filesystem
driver would do it. Enough for tests to put files on the drive and read
them back: files in the root or an existing folder, long file names, files
replaced whole. Python standard library only.

A FatDrive takes two functions, read(lba, count) -> bytes and
write(lba, data); sector numbers are those the USB host sees (sector 0 is
the partition table).
"""
import struct

SECTOR = 512
ATTR_LFN = 0x0F
ATTR_DIR = 0x10
ATTR_ARCHIVE = 0x20
NT_LOWER_BASE = 0x08
NT_LOWER_EXT = 0x10


def _lfn_checksum(short_name):
    s = 0
    for b in short_name:
        s = (((s & 1) << 7) + (s >> 1) + b) & 0xFF
    return s


def _short_form(name):
    """The 8.3 entry name and NT flags when name fits 8.3 as it is, else None."""
    base, dot, ext = name.rpartition(".")
    if not dot:
        base, ext = name, ""
    if not base or len(base) > 8 or len(ext) > 3 or "." in base:
        return None
    ok = all(c.isalnum() or c in "_-~!#$%&'()@^`{}" for c in base + ext)
    if not ok:
        return None
    flags = 0
    for part, flag in ((base, NT_LOWER_BASE), (ext, NT_LOWER_EXT)):
        if part.islower():
            flags |= flag
        elif part != part.upper():
            return None  # mixed case needs a long name
    return (base.upper().ljust(8) + ext.upper().ljust(3)).encode("ascii"), flags


class FatDrive:
    def __init__(self, read, write):
        self._read = read
        self._write = write
        mbr = read(0, 1)
        self.start = struct.unpack_from("<I", mbr, 454)[0]
        bs = read(self.start, 1)
        (self.bps, self.spc, self.reserved, self.nfats, self.root_entries, total16,
         _media, self.fat_size) = struct.unpack_from("<HBHBHHBH", bs, 11)
        assert self.bps == SECTOR, "sector size"
        total = total16 or struct.unpack_from("<I", bs, 32)[0]
        assert self.root_entries and self.fat_size, "FAT12/FAT16 only"
        self.fat_start = self.start + self.reserved
        self.root_start = self.fat_start + self.nfats * self.fat_size
        self.root_sectors = (self.root_entries * 32 + SECTOR - 1) // SECTOR
        self.data_start = self.root_start + self.root_sectors
        self.clusters = (total - (self.data_start - self.start)) // self.spc
        self.fat12 = self.clusters < 4085
        self.fat = bytearray(read(self.fat_start, self.fat_size))

    # -- the allocation table --------------------------------------------------------------

    def _get(self, n):
        if self.fat12:
            v = struct.unpack_from("<H", self.fat, n * 3 // 2)[0]
            return v >> 4 if n & 1 else v & 0xFFF
        return struct.unpack_from("<H", self.fat, n * 2)[0]

    def _set(self, n, value):
        if self.fat12:
            off = n * 3 // 2
            v = struct.unpack_from("<H", self.fat, off)[0]
            v = (v & 0x000F) | (value << 4) if n & 1 else (v & 0xF000) | value
            struct.pack_into("<H", self.fat, off, v)
        else:
            struct.pack_into("<H", self.fat, n * 2, value)

    def _end(self, v):
        return v >= (0xFF8 if self.fat12 else 0xFFF8)

    def _chain(self, first):
        out = []
        while 2 <= first and not self._end(first) and len(out) <= self.clusters:
            out.append(first)
            first = self._get(first)
        return out

    def _cluster_lba(self, c):
        return self.data_start + (c - 2) * self.spc

    def _flush_fat(self):
        for i in range(self.nfats):
            self._write(self.fat_start + i * self.fat_size, bytes(self.fat))

    # -- directories -----------------------------------------------------------------------

    def _dir_sectors(self, first_cluster):
        if first_cluster is None:
            return list(range(self.root_start, self.root_start + self.root_sectors))
        return [self._cluster_lba(c) + i for c in self._chain(first_cluster) for i in range(self.spc)]

    def _entries(self, sectors):
        """(slot index, name, attr, first cluster, size, slots used) per entry."""
        data = b"".join(self._read(s, 1) for s in sectors)
        lfn, lfn_start = [], None
        for i in range(len(data) // 32):
            e = data[i * 32:i * 32 + 32]
            if e[0] == 0:
                break
            if e[0] == 0xE5:
                lfn, lfn_start = [], None
                continue
            if e[11] == ATTR_LFN:
                if lfn_start is None:
                    lfn_start = i
                part = e[1:11] + e[14:26] + e[28:32]
                lfn.insert(0, part.decode("utf-16-le").split("\0")[0].rstrip("\uffff"))
                continue
            if lfn:
                name = "".join(lfn)
            else:
                base, ext = e[0:8].decode("latin-1").rstrip(), e[8:11].decode("latin-1").rstrip()
                if e[12] & NT_LOWER_BASE:
                    base = base.lower()
                if e[12] & NT_LOWER_EXT:
                    ext = ext.lower()
                name = base + ("." + ext if ext else "")
            start = lfn_start if lfn_start is not None else i
            first = struct.unpack_from("<H", e, 26)[0]
            size = struct.unpack_from("<I", e, 28)[0]
            yield start, name, e[11], first, size, i - start + 1
            lfn, lfn_start = [], None

    def _find_dir(self, path):
        """Sectors of the folder that holds path's last component, and that name."""
        parts = [p for p in path.split("/") if p]
        first = None
        for folder in parts[:-1]:
            for _, name, attr, cluster, _, _ in self._entries(self._dir_sectors(first)):
                if name.lower() == folder.lower() and attr & ATTR_DIR:
                    first = cluster
                    break
            else:
                raise FileNotFoundError(folder)
        return self._dir_sectors(first), parts[-1]

    def _put_slots(self, sectors, index, slots):
        for k, slot in enumerate(slots):
            i = index + k
            lba = sectors[i * 32 // SECTOR]
            sector = bytearray(self._read(lba, 1))
            off = i * 32 % SECTOR
            sector[off:off + 32] = slot
            self._write(lba, bytes(sector))

    # -- files -------------------------------------------------------------------------------

    def listdir(self, path="/"):
        sectors = self._dir_sectors(None) if path.strip("/") == "" else None
        if sectors is None:
            sectors, name = self._find_dir(path.rstrip("/") + "/x")
        return [name for _, name, attr, *_ in self._entries(sectors) if not attr & 0x08]

    def read_file(self, path):
        sectors, name = self._find_dir(path)
        for _, n, attr, first, size, _ in self._entries(sectors):
            if n.lower() == name.lower() and not attr & ATTR_DIR:
                data = b"".join(self._read(self._cluster_lba(c), self.spc) for c in self._chain(first))
                return data[:size]
        raise FileNotFoundError(path)

    def remove(self, path, folder=False):
        """Removes a file (or, with folder, a folder and what it holds)."""
        sectors, name = self._find_dir(path)
        for start, n, attr, first, _, used in self._entries(sectors):
            if n.lower() == name.lower() and bool(attr & ATTR_DIR) == folder:
                for c in self._chain(first):
                    self._set(c, 0)
                self._flush_fat()
                self._put_slots(sectors, start, [b"\xe5" + b"\0" * 31] * used)
                return True
        return False

    def write_file(self, path, data):
        """Creates or replaces the file with data."""
        self.remove(path)
        sectors, name = self._find_dir(path)
        per_cluster = self.spc * SECTOR
        need = (len(data) + per_cluster - 1) // per_cluster
        free = [c for c in range(2, self.clusters + 2) if self._get(c) == 0][:need]
        if len(free) < need:
            raise OSError("drive full")
        for k, c in enumerate(free):
            self._set(c, free[k + 1] if k + 1 < len(free) else (0xFFF if self.fat12 else 0xFFFF))
            chunk = data[k * per_cluster:(k + 1) * per_cluster]
            self._write(self._cluster_lba(c), chunk.ljust(per_cluster, b"\0"))
        self._flush_fat()
        slots = self._make_slots(name, free[0] if free else 0, len(data))
        self._put_slots(sectors, self._free_run(sectors, len(slots)), slots)

    def _free_run(self, sectors, n):
        data = b"".join(self._read(s, 1) for s in sectors)
        run = 0
        for i in range(len(data) // 32):
            if data[i * 32] in (0, 0xE5):
                run += 1
                if run == n:
                    return i - n + 1
            else:
                run = 0
        raise OSError("directory full")

    def _make_slots(self, name, first, size):
        short = _short_form(name)
        lfn = []
        if short is None:
            base = "".join(c for c in name.rpartition(".")[0] or name if c.isalnum()).upper()
            ext = "".join(c for c in name.rpartition(".")[2] if c.isalnum()).upper()[:3]
            short = ((base[:6] + "~1").ljust(8) + ext.ljust(3)).encode("ascii"), 0
            units = name.encode("utf-16-le")
            chars = [units[i:i + 2] for i in range(0, len(units), 2)] + [b"\0\0"]
            while len(chars) % 13:
                chars.append(b"\xff\xff")
            check = _lfn_checksum(short[0])
            parts = [chars[i:i + 13] for i in range(0, len(chars), 13)]
            for seq in range(len(parts), 0, -1):
                p = b"".join(parts[seq - 1])
                order = seq | (0x40 if seq == len(parts) else 0)
                lfn.append(bytes([order]) + p[0:10] + bytes([ATTR_LFN, 0, check]) + p[10:22]
                           + b"\0\0" + p[22:26])
        entry = bytearray(32)
        entry[0:11] = short[0]
        entry[11] = ATTR_ARCHIVE
        entry[12] = short[1]
        struct.pack_into("<HI", entry, 26, first, size)
        return lfn + [bytes(entry)]
