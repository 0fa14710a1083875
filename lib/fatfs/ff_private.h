// Internals shared by the FAT library's files (prefix fat_). Not for users.
//
// Conventions used throughout:
//   - A directory is named by its first cluster, 0 meaning the root of any FAT
//     type (the FAT32 root cluster is mapped in fat_dir_sdi).
//   - fat_next() is the only way to follow a chain: it turns every entry value
//     into a valid next cluster, FAT_EOC, or FR_INT_ERR.
//   - The window (fs->win) may move on any call that touches the disk; code that
//     keeps a pointer into it reloads it with fat_dir_load() after such calls.
#pragma once

#include "lib/fatfs/diskio.h"
#include "lib/fatfs/ff.h"

// Little-endian field access.
static inline WORD fat_ld16(const BYTE *p) { return (WORD)(p[0] | (p[1] << 8)); }
static inline DWORD fat_ld32(const BYTE *p) {
    return (DWORD)p[0] | ((DWORD)p[1] << 8) | ((DWORD)p[2] << 16) | ((DWORD)p[3] << 24);
}
static inline void fat_st16(BYTE *p, WORD v) { p[0] = (BYTE)v; p[1] = (BYTE)(v >> 8); }
static inline void fat_st32(BYTE *p, DWORD v) {
    p[0] = (BYTE)v; p[1] = (BYTE)(v >> 8); p[2] = (BYTE)(v >> 16); p[3] = (BYTE)(v >> 24);
}

#define SS FF_SECTOR_SIZE
#define SZDIRE 32                 // bytes per directory entry
#define MAX_DIR 0x200000u         // a directory holds at most 65536 entries
#define FAT_EOC 0x0FFFFFFFu       // end of chain, as fat_next reports it
#define FAT32_MAX_CLST 0x0FFFFFF5u
#define FAT16_MAX_CLST 65524u
#define FAT12_MAX_CLST 4084u

// Directory entry layout.
#define DIR_Name 0
#define DIR_Attr 11
#define DIR_NTres 12
#define DIR_CrtTime10 13
#define DIR_CrtTime 14
#define DIR_CrtDate 16
#define DIR_LstAccDate 18
#define DIR_FstClusHI 20
#define DIR_ModTime 22
#define DIR_ModDate 24
#define DIR_FstClusLO 26
#define DIR_FileSize 28
#define LDIR_Ord 0
#define LDIR_Type 12
#define LDIR_Chksum 13
#define AM_VOL 0x08
#define AM_LFN 0x0F
#define AM_MASK 0x3F
#define DDEM 0xE5                 // deleted entry mark
#define RDDEM 0x05                // stands for 0xE5 as a first name byte
#define LLEF 0x40                 // last long-name entry flag

// Boot sector layout.
#define BS_JmpBoot 0
#define BPB_BytsPerSec 11
#define BPB_SecPerClus 13
#define BPB_RsvdSecCnt 14
#define BPB_NumFATs 16
#define BPB_RootEntCnt 17
#define BPB_TotSec16 19
#define BPB_Media 21
#define BPB_FATSz16 22
#define BPB_SecPerTrk 24
#define BPB_NumHeads 26
#define BPB_HiddSec 28
#define BPB_TotSec32 32
#define BS_DrvNum 36
#define BS_BootSig 38
#define BS_VolID 39
#define BS_VolLab 43
#define BS_FilSysType 54
#define BPB_FATSz32 36
#define BPB_ExtFlags32 40
#define BPB_FSVer32 42
#define BPB_RootClus32 44
#define BPB_FSInfo32 48
#define BPB_BkBootSec32 50
#define BS_DrvNum32 64
#define BS_BootSig32 66
#define BS_VolID32 67
#define BS_VolLab32 71
#define BS_FilSysType32 82
#define BS_55AA 510
#define MBR_Table 446
#define SZ_PTE 16
#define FSI_LeadSig 0
#define FSI_StrucSig 484
#define FSI_Free_Count 488
#define FSI_Nxt_Free 492
#define FSI_TrailSig 508

// Name status byte (FF_DIR.fn[NSFLAG]).
#define NSFLAG 11
#define NS_LOSS 0x01   // the short name lost information: it needs a ~N tail
#define NS_LFN 0x02    // the name needs long-name entries
#define NS_LAST 0x04   // last path segment
#define NS_BODY 0x08   // short name body is lower case
#define NS_EXT 0x10    // short name extension is lower case
#define NS_DOT 0x20    // "." or ".."
#define NS_NONAME 0x80 // the path names a directory itself (root, "." or "..")

// FIL.flag bits beyond FA_READ/FA_WRITE.
#define FA_MODIFIED 0x40
#define FA_DIRTY 0x80

// ff_volume.cpp: window, mount and FAT.
FRESULT fat_sync_window(FATFS *fs);
FRESULT fat_move_window(FATFS *fs, LBA_t sect);
FRESULT fat_sync_fs(FATFS *fs);
FRESULT fat_volume_ready(FATFS *fs, int writing);
FRESULT fat_validate(FFOBJID *obj);
static inline int fat_valid_clust(const FATFS *fs, DWORD c) { return c >= 2 && c < fs->n_fatent; }
LBA_t fat_clust2sect(const FATFS *fs, DWORD clst);
FRESULT fat_next(FATFS *fs, DWORD clst, DWORD *next);
FRESULT fat_put(FATFS *fs, DWORD clst, DWORD val);
FRESULT fat_create_chain(FATFS *fs, DWORD clst, DWORD *ncl);
FRESULT fat_remove_chain(FATFS *fs, DWORD clst, DWORD pclst);
FRESULT fat_zero_cluster(FATFS *fs, DWORD clst);
DWORD fat_ld_clust(const FATFS *fs, const BYTE *dir);
void fat_st_clust(const FATFS *fs, BYTE *dir, DWORD clst);

// ff_unicode.cpp: UTF-8, UTF-16, case and the OEM code page of short names.
long fat_utf8_decode(const TCHAR **p);    // next code point, -1 when malformed
UINT fat_utf8_encode(DWORD cp, TCHAR *out); // 1..4 bytes
WCHAR fat_wtoupper(WCHAR c);
WCHAR fat_oem2uni(BYTE c);
BYTE fat_uni2oem(WCHAR c);                // 0 when the character has no OEM code
int fat_utf16_to_utf8(const WCHAR *src, TCHAR *dst, UINT size); // length, -1 if it does not fit

// ff_dir.cpp: directory walking, names and paths.
FRESULT fat_dir_sdi(FF_DIR *dp, DWORD ofs);
FRESULT fat_dir_next(FF_DIR *dp, int stretch);
FRESULT fat_dir_load(FF_DIR *dp, BYTE **ent);
FRESULT fat_dir_alloc(FF_DIR *dp, UINT n);    // n free entries in a row; dp on the last
FRESULT fat_dir_read(FF_DIR *dp, int vol);   // next live entry; long name into fs->lfnbuf
FRESULT fat_dir_find(FF_DIR *dp);
FRESULT fat_dir_register(FF_DIR *dp);
FRESULT fat_dir_remove(FF_DIR *dp);
FRESULT fat_follow_path(FF_DIR *dp, const TCHAR *path);
FRESULT fat_parent_of(FATFS *fs, DWORD dclst, DWORD *parent);
int fat_dir_has_lfn(const FF_DIR *dp);
void fat_get_fileinfo(FF_DIR *dp, const BYTE *ent, FILINFO *fno);
void fat_sfn_to_utf8(const BYTE *ent, int use_case, TCHAR *out);
void fat_stamp_entry(BYTE *ent, DWORD tm, int created);

// ff_lock.cpp: the open-object table (one writer per file; readers are free).
#define FAT_LOCK_READ 0    // open for reading
#define FAT_LOCK_WRITE 1   // open for writing, or replaced
#define FAT_LOCK_REMOVE 2  // removed or renamed: refused while open for writing
void fat_lock_clear(FATFS *fs);
FRESULT fat_lock_check_file(FATFS *fs, LBA_t sect, UINT ofs, int acc); // FR_LOCKED, FR_TOO_MANY_OPEN_FILES
BYTE fat_lock_take_file(FATFS *fs, LBA_t sect, UINT ofs, int acc); // after a successful check
void fat_lock_release(FFOBJID *obj);
