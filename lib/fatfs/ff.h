// FAT12/16/32 filesystem library behind the FatFs-style call interface.
//
// Design:
//   - Every call names its volume explicitly: a FATFS record owns one volume,
//     its sector window, its current directory and an opaque `drv` pointer that
//     is handed back to the disk callbacks (diskio.h). Any number of volumes
//     (internal flash, SD card, Python block devices) can be mounted at once.
//   - A volume is mounted lazily: every call checks the disk status and mounts
//     again when the volume is not mounted or the medium was re-initialised.
//     f_mount() forces a mount now and reports why it failed.
//   - All metadata goes through one 512-byte window per volume (fs->win, sector
//     fs->winsect); a file keeps its data sector in its own buffer, so byte-wise
//     reads cost no disk access within a sector.
//   - Everything read from the disk is untrusted: boot-sector fields are checked
//     against each other and the device size, every cluster number is range
//     checked before use, every chain walk is bounded by the cluster count and
//     every directory walk by the maximum directory size. A corrupt volume gives
//     FR_NO_FILESYSTEM or FR_INT_ERR, never a crash or a hang.
//   - Names are UTF-8 at the interface, stored as long file names (UTF-16, up
//     to 255 units) with generated 8.3 short names (~N tails, LFN checksums).
//     Matching is case-insensitive against both the long and the short name.
//   - exFAT volumes are recognised but not mounted (FR_NO_FILESYSTEM).
//   - Only 512-byte sectors are supported.
//   - One writer per file: each volume keeps a table of its files open for
//     writing (ff_lock.cpp). Such a file cannot be opened for writing again,
//     removed or renamed (FR_LOCKED). Readers and directory listings are not
//     recorded: they change nothing on the disk.
//   - Not thread safe: one thread uses a volume at a time.
#pragma once

#include <stddef.h>
#include <stdint.h>

typedef uint8_t BYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;
typedef uint64_t QWORD;
typedef uint16_t WCHAR;
typedef unsigned int UINT;
typedef char TCHAR;
typedef DWORD LBA_t;   // sector number
typedef QWORD FSIZE_t; // file offset (FAT files stay below 4 GiB)

#define FF_SECTOR_SIZE 512
#define FF_MAX_LFN 255                   // UTF-16 units in a long name
#define FF_LFN_BUF (FF_MAX_LFN * 3)      // bytes of a long name in UTF-8
#define FF_SFN_BUF 36                    // bytes of a short name in UTF-8
#define FF_LABEL_BUF 34                  // bytes of a volume label in UTF-8, NUL included
#define FF_FS_LOCK 16                    // files and directories open at once on one volume

// Result codes; the numbers are part of the interface.
typedef enum {
    FR_OK = 0,
    FR_DISK_ERR,             // the disk callback failed
    FR_INT_ERR,              // inconsistent on-disk structure (corrupt volume)
    FR_NOT_READY,            // the medium did not initialise
    FR_NO_FILE,
    FR_NO_PATH,
    FR_INVALID_NAME,
    FR_DENIED,               // no room (directory or volume full), read-only entry, or not empty
    FR_EXIST,
    FR_INVALID_OBJECT,       // the FIL/FF_DIR is not open, or its volume was remounted
    FR_WRITE_PROTECTED,
    FR_INVALID_DRIVE,
    FR_NOT_ENABLED,          // no FATFS record given
    FR_NO_FILESYSTEM,
    FR_MKFS_ABORTED,         // the volume cannot hold the requested format
    FR_TIMEOUT,
    FR_LOCKED,
    FR_NOT_ENOUGH_CORE,      // a caller's buffer or table is too small
    FR_TOO_MANY_OPEN_FILES,
    FR_INVALID_PARAMETER
} FRESULT;

// Filesystem types (FATFS.fs_type).
#define FS_FAT12 1
#define FS_FAT16 2
#define FS_FAT32 3
#define FS_EXFAT 4

// f_open mode bits.
#define FA_READ 0x01
#define FA_WRITE 0x02
#define FA_OPEN_EXISTING 0x00
#define FA_CREATE_NEW 0x04
#define FA_CREATE_ALWAYS 0x08
#define FA_OPEN_ALWAYS 0x10
#define FA_OPEN_APPEND 0x30

// f_mkfs format options (MKFS_PARM.fmt).
#define FM_FAT 0x01    // FAT12 or FAT16, by cluster count
#define FM_FAT32 0x02
#define FM_EXFAT 0x04  // not supported yet: alone it aborts
#define FM_ANY 0x07
#define FM_SFD 0x08    // no partition table: the volume starts at sector 0

// File attributes (FILINFO.fattrib).
#define AM_RDO 0x01
#define AM_HID 0x02
#define AM_SYS 0x04
#define AM_DIR 0x10
#define AM_ARC 0x20

// f_lseek offset that asks for a cluster link map to be built in fp->cltbl.
#define CREATE_LINKMAP ((FSIZE_t)0 - 1)

// One entry of a volume's open-object table (ff_lock.cpp).
typedef struct {
    DWORD key;          // sector of the writer's directory entry
    WORD ofs;           // offset of the entry in that sector
    WORD ctr;           // 0 free, 1 in use
} FFLOCK;

// One mounted volume. Set `drv` (and `part`) before the first call; the rest
// belongs to the library. Fields read by the drive glue are marked.
typedef struct FATFS {
    void *drv;          // handed to the disk callbacks
    BYTE part;          // MBR partition to mount: 0 = whole disk or first FAT partition, 1..4
    BYTE fs_type;       // 0 = not mounted, else FS_FAT12/16/32
    BYTE n_fats;        // 1 or 2
    BYTE wflag;         // the window holds unwritten changes
    BYTE fsi_flag;      // bit 0: FSInfo needs writing; bit 7: FSInfo is not used
    WORD id;            // mount generation, checked by open objects
    WORD n_rootdir;     // root entries (FAT12/16)
    WORD csize;         // sectors per cluster
    DWORD last_clst;    // last allocated cluster (allocation hint)
    DWORD free_clst;    // free clusters, 0xFFFFFFFF when unknown
    DWORD cdir;         // current directory start cluster, 0 = root
    DWORD n_fatent;     // number of clusters + 2
    DWORD fsize;        // sectors per FAT
    LBA_t volbase;      // first sector of the volume
    LBA_t volsize;      // sectors in the volume
    LBA_t fatbase;      // first sector of the first FAT (read by the drive glue)
    LBA_t dirbase;      // root directory: first sector (FAT12/16) or cluster (FAT32)
    LBA_t database;     // first sector of cluster 2
    LBA_t fsisect;      // FAT32 FSInfo sector
    LBA_t winsect;      // sector held in win (read by the drive glue)
    FFLOCK locks[FF_FS_LOCK]; // the files open for writing
    BYTE win[FF_SECTOR_SIZE]; // the metadata window (patched by the drive glue)
    WCHAR lfnbuf[FF_MAX_LFN + 1]; // the name being looked up or created
} FATFS;

// What every open file or directory records about its object.
typedef struct {
    FATFS *fs;          // null when not open
    WORD id;            // fs->id at open time
    BYTE attr;
    BYTE lockid;        // slot in fs->locks plus one, 0 = none
    DWORD sclust;       // first cluster, 0 = none (empty file) or the root directory
    FSIZE_t objsize;    // file size
} FFOBJID;

// An open file.
typedef struct {
    FFOBJID obj;
    BYTE flag;          // FA_READ/FA_WRITE plus internal state bits
    BYTE err;           // non-zero after a hard error: further I/O is refused
    FSIZE_t fptr;       // read/write position
    DWORD clust;        // cluster holding fptr - 1 (or the first cluster)
    LBA_t sect;         // sector held in buf, 0 = none
    LBA_t dir_sect;     // sector of the file's directory entry
    UINT dir_ofs;       // byte offset of the entry within that sector
    DWORD entry_sclust; // first cluster and size the entry held when this file
    DWORD entry_size;   //   opened or last synced it (another writer changes them)
    DWORD *cltbl;       // cluster link map (fast seek) or null
    BYTE buf[FF_SECTOR_SIZE];
} FIL;

// An open directory (also the library's cursor while it searches).
typedef struct {
    FFOBJID obj;
    DWORD dptr;         // byte offset of the current entry in the directory
    DWORD clust;        // cluster holding dptr (0 for the FAT12/16 root)
    LBA_t sect;         // sector holding dptr, 0 = end of directory
    DWORD blk_ofs;      // offset of the first long-name entry of the found object
    BYTE fn[12];        // short name being looked up + name status byte
} FF_DIR;

// What f_stat and f_readdir report.
typedef struct {
    FSIZE_t fsize;
    WORD fdate;         // bits 15-9 year since 1980, 8-5 month, 4-0 day
    WORD ftime;         // bits 15-11 hour, 10-5 minute, 4-0 seconds / 2
    BYTE fattrib;
    TCHAR altname[FF_SFN_BUF]; // the 8.3 name
    TCHAR fname[FF_LFN_BUF + 1]; // the long name, or the short name when there is none
} FILINFO;

// f_mkfs options. Zero fields take the defaults.
typedef struct {
    BYTE fmt;           // FM_* (0 = FM_ANY)
    BYTE n_fat;         // 1 or 2 (0 = 2)
    UINT align;         // data area alignment in sectors (0 = the disk's erase block)
    UINT n_root;        // FAT12/16 root entries, a multiple of 16 (0 = 512)
    DWORD au_size;      // cluster size in bytes, a power of two up to 32 KiB (0 = automatic)
} MKFS_PARM;

// Volume management.
FRESULT f_mount(FATFS *fs);   // mount now (drv and part must be set)
FRESULT f_umount(FATFS *fs);  // forget the volume; open objects become invalid
FRESULT f_mkfs(FATFS *fs, const MKFS_PARM *opt, void *work, UINT len);
FRESULT f_getfree(FATFS *fs, DWORD *nclst);
FRESULT f_getlabel(FATFS *fs, TCHAR *label, DWORD *vsn); // label: FF_LABEL_BUF bytes
// Tells the library that `count` sectors from `sector` were written behind its
// back (by a USB host): a cached copy in the window is refreshed from `data`,
// counts derived from the FAT are dropped, and a rewritten boot sector makes
// the next call mount again. Open files keep their own buffers.
void f_disk_written(FATFS *fs, LBA_t sector, const void *data, UINT count);
FRESULT f_setlabel(FATFS *fs, const TCHAR *label);       // "" removes the label

// Files.
FRESULT f_open(FATFS *fs, FIL *fp, const TCHAR *path, BYTE mode);
FRESULT f_close(FIL *fp);
// Closes without writing anything back: unwritten data and the size are lost.
// For a finaliser that may run while another call on the volume is under way
// (it touches no sector, only the open-object table).
void f_forget(FIL *fp);
FRESULT f_read(FIL *fp, void *buff, UINT btr, UINT *br);
FRESULT f_write(FIL *fp, const void *buff, UINT btw, UINT *bw);
FRESULT f_lseek(FIL *fp, FSIZE_t ofs);
FRESULT f_truncate(FIL *fp);
FRESULT f_sync(FIL *fp);

// Directories and names.
FRESULT f_opendir(FATFS *fs, FF_DIR *dp, const TCHAR *path);
FRESULT f_readdir(FF_DIR *dp, FILINFO *fno);  // fname[0] == 0 at the end; fno null rewinds
FRESULT f_closedir(FF_DIR *dp);
FRESULT f_stat(FATFS *fs, const TCHAR *path, FILINFO *fno);
FRESULT f_unlink(FATFS *fs, const TCHAR *path);
FRESULT f_rename(FATFS *fs, const TCHAR *path_old, const TCHAR *path_new);
FRESULT f_mkdir(FATFS *fs, const TCHAR *path);
FRESULT f_chdir(FATFS *fs, const TCHAR *path);
FRESULT f_getcwd(FATFS *fs, TCHAR *buff, UINT len);
FRESULT f_utime(FATFS *fs, const TCHAR *path, const FILINFO *fno);

// Position helpers.
static inline FSIZE_t f_size(const FIL *fp) { return fp->obj.objsize; }
static inline FSIZE_t f_tell(const FIL *fp) { return fp->fptr; }
static inline int f_eof(const FIL *fp) { return fp->fptr == fp->obj.objsize; }
static inline int f_error(const FIL *fp) { return fp->err; }
static inline FRESULT f_rewind(FIL *fp) { return f_lseek(fp, 0); }
