// Volume labels. The label lives in a volume-label entry of the root directory
// (what systems read) and is mirrored into the boot sector's label field (and
// the FAT32 backup boot sector), so checkers see the two agree.
#include <string.h>

#include "lib/fatfs/ff_private.h"

static const BYTE no_name[11] = {'N', 'O', ' ', 'N', 'A', 'M', 'E', ' ', ' ', ' ', ' '};

// Finds the label entry of the root directory (FR_NO_FILE when none).
static FRESULT find_label(FATFS *fs, FF_DIR *dj) {
    memset(dj, 0, sizeof *dj);
    dj->obj.fs = fs;
    FRESULT res = fat_dir_sdi(dj, 0);
    return res == FR_OK ? fat_dir_read(dj, 1) : res;
}

FRESULT f_getlabel(FATFS *fs, TCHAR *label, DWORD *vsn) {
    FRESULT res = fat_volume_ready(fs, 0);
    if (res != FR_OK) {
        return res;
    }
    if (label) {
        FF_DIR dj;
        res = find_label(fs, &dj);
        label[0] = 0;
        BYTE *ent;
        if (res == FR_OK && (res = fat_dir_load(&dj, &ent)) == FR_OK) {
            UINT n = 11, k = 0;
            while (n > 0 && ent[n - 1] == ' ') {
                n--;
            }
            for (UINT i = 0; i < n; i++) {
                k += fat_utf8_encode(fat_oem2uni(ent[i]), label + k);
            }
            label[k] = 0;
        } else if (res == FR_NO_FILE) {
            res = FR_OK;
        }
    }
    if (res == FR_OK && vsn) {
        if ((res = fat_move_window(fs, fs->volbase)) == FR_OK) {
            *vsn = fat_ld32(fs->win + (fs->fs_type == FS_FAT32 ? BS_VolID32 : BS_VolID));
        }
    }
    return res;
}

// Converts a UTF-8 label to the 11 upper-case code-page bytes of the entry;
// *len is the label length without trailing blanks (0: remove the label).
static FRESULT parse_label(const TCHAR *label, BYTE *out, UINT *len) {
    memset(out, ' ', 11);
    UINT n = 0;
    while (*label) {
        long cp = fat_utf8_decode(&label);
        if (cp < 0x20 || cp > 0xFFFF || cp == 0x7F || (cp < 0x80 && strchr("\"*+,./:;<=>?[\\]|", (int)cp))) {
            return FR_INVALID_NAME;
        }
        BYTE c = fat_uni2oem(fat_wtoupper((WCHAR)cp));
        if (c == 0 || n >= 11) {
            return FR_INVALID_NAME;
        }
        out[n++] = c;
    }
    while (n > 0 && out[n - 1] == ' ') {
        n--;
    }
    if (n > 0 && (out[0] == ' ' || out[0] == DDEM)) {
        return FR_INVALID_NAME;
    }
    *len = n;
    return FR_OK;
}

// Copies the label into the boot sector at `sect` if it is an extended BPB.
static FRESULT mirror_label(FATFS *fs, LBA_t sect, const BYTE *name) {
    FRESULT res = fat_move_window(fs, sect);
    if (res != FR_OK) {
        return res;
    }
    int fat32 = fs->fs_type == FS_FAT32;
    if (fs->win[fat32 ? BS_BootSig32 : BS_BootSig] == 0x29) {
        memcpy(fs->win + (fat32 ? BS_VolLab32 : BS_VolLab), name, 11);
        fs->wflag = 1;
    }
    return FR_OK;
}

static FRESULT write_boot_labels(FATFS *fs, const BYTE *name) {
    FRESULT res = mirror_label(fs, fs->volbase, name);
    if (res != FR_OK || fs->fs_type != FS_FAT32) {
        return res;
    }
    WORD bk = fat_ld16(fs->win + BPB_BkBootSec32);
    if (bk == 0 || bk >= fat_ld16(fs->win + BPB_RsvdSecCnt)) {
        return FR_OK;
    }
    res = fat_move_window(fs, fs->volbase + bk);
    if (res != FR_OK || fs->win[0] != 0xEB) {
        return res;
    }
    return mirror_label(fs, fs->volbase + bk, name);
}

FRESULT f_setlabel(FATFS *fs, const TCHAR *label) {
    FRESULT res = fat_volume_ready(fs, 1);
    if (res != FR_OK) {
        return res;
    }
    BYTE name[11];
    UINT len;
    if (!label || (res = parse_label(label, name, &len)) != FR_OK) {
        return label ? res : FR_INVALID_NAME;
    }
    FF_DIR dj;
    res = find_label(fs, &dj);
    if (res == FR_NO_FILE && len > 0) {
        memset(&dj, 0, sizeof dj);
        dj.obj.fs = fs;
        res = fat_dir_alloc(&dj, 1);
        BYTE *ent;
        if (res == FR_OK && (res = fat_dir_load(&dj, &ent)) == FR_OK) {
            memset(ent, 0, SZDIRE);
            ent[DIR_Attr] = AM_VOL;
        }
    } else if (res == FR_NO_FILE) {
        res = FR_OK; // nothing to remove
        dj.sect = 0;
    }
    BYTE *ent;
    if (res == FR_OK && dj.sect && (res = fat_dir_load(&dj, &ent)) == FR_OK) {
        if (len > 0) {
            memcpy(ent, name, 11);
            fat_stamp_entry(ent, get_fattime(), 0);
        } else {
            ent[DIR_Name] = DDEM;
        }
        fs->wflag = 1;
    }
    if (res == FR_OK) {
        res = write_boot_labels(fs, len ? name : no_name);
    }
    return res == FR_OK ? fat_sync_fs(fs) : res;
}
