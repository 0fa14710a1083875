// Directory and name operations of the FAT library: listing, stat, unlink,
// rename, mkdir, the per-volume current directory, and timestamps.
//
// Every operation that changes the volume ends with fat_sync_fs(), so the
// directory and the FAT are consistent on disk when the call returns.
#include <string.h>

#include "lib/fatfs/ff_private.h"

static void dir_init(FF_DIR *dp, FATFS *fs) {
    memset(dp, 0, sizeof *dp);
    dp->obj.fs = fs;
}

// Resolves `path` to an existing named entry (not the root or a dot name).
static FRESULT find_entry(FATFS *fs, FF_DIR *dj, const TCHAR *path, int writing) {
    FRESULT res = fat_volume_ready(fs, writing);
    if (res != FR_OK) {
        return res;
    }
    dir_init(dj, fs);
    res = fat_follow_path(dj, path);
    if (res == FR_OK && (dj->fn[NSFLAG] & NS_NONAME)) {
        res = FR_INVALID_NAME;
    }
    return res;
}

// The first cluster of the directory entry at dj (FR_NO_PATH for a file).
static FRESULT entry_dir_cluster(FF_DIR *dj, DWORD *clst) {
    BYTE *ent;
    FRESULT res = fat_dir_load(dj, &ent);
    if (res != FR_OK) {
        return res;
    }
    if (!(ent[DIR_Attr] & AM_DIR)) {
        return FR_NO_PATH;
    }
    *clst = fat_ld_clust(dj->obj.fs, ent);
    return fat_valid_clust(dj->obj.fs, *clst) ? FR_OK : FR_INT_ERR;
}

FRESULT f_opendir(FATFS *fs, FF_DIR *dp, const TCHAR *path) {
    if (!dp || !path) {
        return FR_INVALID_OBJECT;
    }
    FRESULT res = fat_volume_ready(fs, 0);
    if (res != FR_OK) {
        dp->obj.fs = 0;
        return res;
    }
    dir_init(dp, fs);
    res = fat_follow_path(dp, path);
    if (res == FR_OK && !(dp->fn[NSFLAG] & NS_NONAME)) {
        DWORD c = 0;
        res = entry_dir_cluster(dp, &c);
        dp->obj.sclust = c;
    }
    if (res == FR_OK) {
        res = fat_dir_sdi(dp, 0);
    }
    if (res != FR_OK) {
        dp->obj.fs = 0;
        return res == FR_NO_FILE ? FR_NO_PATH : res;
    }
    dp->obj.id = fs->id;
    return FR_OK;
}

FRESULT f_readdir(FF_DIR *dp, FILINFO *fno) {
    FRESULT res = fat_validate(dp ? &dp->obj : 0);
    if (res != FR_OK) {
        return res;
    }
    if (!fno) {
        return fat_dir_sdi(dp, 0);
    }
    res = fat_dir_read(dp, 0);
    if (res == FR_NO_FILE) {
        fno->fname[0] = 0;
        fno->altname[0] = 0;
        return FR_OK;
    }
    BYTE *ent;
    if (res != FR_OK || (res = fat_dir_load(dp, &ent)) != FR_OK) {
        return res;
    }
    fat_get_fileinfo(dp, ent, fno);
    res = fat_dir_next(dp, 0);
    return res == FR_NO_FILE ? FR_OK : res;
}

FRESULT f_closedir(FF_DIR *dp) {
    FRESULT res = fat_validate(dp ? &dp->obj : 0);
    if (res == FR_OK) {
        dp->obj.fs = 0;
    }
    return res;
}

FRESULT f_stat(FATFS *fs, const TCHAR *path, FILINFO *fno) {
    FF_DIR dj;
    FRESULT res = find_entry(fs, &dj, path, 0);
    BYTE *ent;
    if (res == FR_OK && (res = fat_dir_load(&dj, &ent)) == FR_OK && fno) {
        fat_get_fileinfo(&dj, ent, fno);
    }
    return res;
}

// FR_LOCKED when the file at dj is open for writing: it may not be removed or
// renamed. (An open directory only reads, so it does not hold its entry.)
static FRESULT check_not_open(FF_DIR *dj, const BYTE *ent) {
    if (ent[DIR_Attr] & AM_DIR) {
        return FR_OK;
    }
    return fat_lock_check_file(dj->obj.fs, dj->sect, dj->dptr % SS, FAT_LOCK_REMOVE);
}

// FR_OK when directory `clst` holds nothing but its dot entries.
static FRESULT dir_empty(FATFS *fs, DWORD clst) {
    FF_DIR sd;
    dir_init(&sd, fs);
    sd.obj.sclust = clst;
    FRESULT res = fat_dir_sdi(&sd, 0);
    if (res == FR_OK) {
        res = fat_dir_read(&sd, 0);
    }
    return res == FR_NO_FILE ? FR_OK : res == FR_OK ? FR_DENIED : res;
}

// Removes a file or an empty directory.
FRESULT f_unlink(FATFS *fs, const TCHAR *path) {
    FF_DIR dj;
    FRESULT res = find_entry(fs, &dj, path, 1);
    BYTE *ent;
    if (res != FR_OK || (res = fat_dir_load(&dj, &ent)) != FR_OK) {
        return res;
    }
    BYTE attr = ent[DIR_Attr];
    DWORD clst = fat_ld_clust(fs, ent);
    if (attr & AM_RDO) {
        return FR_DENIED;
    }
    if ((res = check_not_open(&dj, ent)) != FR_OK) {
        return res;
    }
    if (attr & AM_DIR) {
        if (!fat_valid_clust(fs, clst)) {
            return FR_INT_ERR;
        }
        if (clst == fs->cdir) {
            return FR_DENIED;
        }
        if ((res = dir_empty(fs, clst)) != FR_OK) {
            return res;
        }
    }
    if ((res = fat_dir_remove(&dj)) != FR_OK) {
        return res;
    }
    if (fat_valid_clust(fs, clst) && (res = fat_remove_chain(fs, clst, 0)) != FR_OK) {
        return res;
    }
    return fat_sync_fs(fs);
}

// Writes the "." and ".." entries of a new directory into its first sector.
static void init_dot_entries(FATFS *fs, DWORD dcl, DWORD parent, DWORD tm) {
    BYTE *d = fs->win;
    memset(d, 0, SS);
    for (UINT i = 0; i < 2; i++, d += SZDIRE) {
        memset(d, ' ', 11);
        memset(d, '.', i + 1);
        d[DIR_Attr] = AM_DIR;
        fat_stamp_entry(d, tm, 1);
        fat_st_clust(fs, d, i ? parent : dcl);
    }
    fs->winsect = fat_clust2sect(fs, dcl);
    fs->wflag = 1;
}

FRESULT f_mkdir(FATFS *fs, const TCHAR *path) {
    FRESULT res = fat_volume_ready(fs, 1);
    if (res != FR_OK) {
        return res;
    }
    FF_DIR dj;
    dir_init(&dj, fs);
    res = fat_follow_path(&dj, path);
    if (res == FR_OK) {
        return FR_EXIST;
    }
    if (res != FR_NO_FILE) {
        return res;
    }
    DWORD dcl;
    if ((res = fat_create_chain(fs, 0, &dcl)) != FR_OK) {
        return res;
    }
    if (dcl == 0) {
        return FR_DENIED;
    }
    DWORD tm = get_fattime();
    res = fat_zero_cluster(fs, dcl);
    if (res == FR_OK) {
        init_dot_entries(fs, dcl, dj.obj.sclust, tm);
        res = fat_dir_register(&dj);
    }
    BYTE *ent;
    if (res == FR_OK && (res = fat_dir_load(&dj, &ent)) == FR_OK) {
        ent[DIR_Attr] = AM_DIR;
        fat_stamp_entry(ent, tm, 1);
        fat_st_clust(fs, ent, dcl);
        fs->wflag = 1;
        return fat_sync_fs(fs);
    }
    fat_remove_chain(fs, dcl, 0);
    fat_sync_fs(fs);
    return res;
}

FRESULT f_chdir(FATFS *fs, const TCHAR *path) {
    FRESULT res = fat_volume_ready(fs, 0);
    if (res != FR_OK) {
        return res;
    }
    FF_DIR dj;
    dir_init(&dj, fs);
    res = fat_follow_path(&dj, path);
    DWORD c = dj.obj.sclust;
    if (res == FR_OK && !(dj.fn[NSFLAG] & NS_NONAME)) {
        res = entry_dir_cluster(&dj, &c);
    }
    if (res == FR_OK) {
        fs->cdir = c;
    }
    return res == FR_NO_FILE ? FR_NO_PATH : res;
}

// Name of the subdirectory `clst` inside directory `parent`, as UTF-8.
static FRESULT name_in_parent(FATFS *fs, DWORD parent, DWORD clst, TCHAR *name) {
    FF_DIR d;
    dir_init(&d, fs);
    d.obj.sclust = parent;
    FRESULT res = fat_dir_sdi(&d, 0);
    while (res == FR_OK && (res = fat_dir_read(&d, 0)) == FR_OK) {
        BYTE *ent;
        if ((res = fat_dir_load(&d, &ent)) != FR_OK) {
            return res;
        }
        if ((ent[DIR_Attr] & AM_DIR) && fat_ld_clust(fs, ent) == clst) {
            if (!fat_dir_has_lfn(&d) || fat_utf16_to_utf8(fs->lfnbuf, name, FF_LFN_BUF + 1) < 0) {
                fat_sfn_to_utf8(ent, 1, name);
            }
            return FR_OK;
        }
        res = fat_dir_next(&d, 0);
    }
    return res == FR_NO_FILE ? FR_NO_PATH : res;
}

// The current directory as an absolute path, built from its ".." chain.
FRESULT f_getcwd(FATFS *fs, TCHAR *buff, UINT len) {
    FRESULT res = fat_volume_ready(fs, 0);
    if (res != FR_OK) {
        return res;
    }
    if (!buff || len < 2) {
        return FR_NOT_ENOUGH_CORE;
    }
    UINT i = len - 1;
    buff[i] = 0;
    TCHAR name[FF_LFN_BUF + 1];
    for (DWORD cl = fs->cdir; cl != 0;) {
        DWORD parent;
        if ((res = fat_parent_of(fs, cl, &parent)) != FR_OK
            || (res = name_in_parent(fs, parent, cl, name)) != FR_OK) {
            return res;
        }
        UINT n = (UINT)strlen(name);
        if (i < n + 1) {
            return FR_NOT_ENOUGH_CORE; // also ends a looping ".." chain
        }
        i -= n;
        memcpy(buff + i, name, n);
        buff[--i] = '/';
        cl = parent;
    }
    if (i == len - 1) {
        buff[--i] = '/';
    }
    memmove(buff, buff + i, len - i);
    return FR_OK;
}

FRESULT f_utime(FATFS *fs, const TCHAR *path, const FILINFO *fno) {
    FF_DIR dj;
    FRESULT res = find_entry(fs, &dj, path, 1);
    BYTE *ent;
    if (res != FR_OK || (res = fat_dir_load(&dj, &ent)) != FR_OK) {
        return res;
    }
    fat_st16(ent + DIR_ModTime, fno->ftime);
    fat_st16(ent + DIR_ModDate, fno->fdate);
    fs->wflag = 1;
    return fat_sync_fs(fs);
}

// FR_INVALID_NAME when directory `target` is `dir` or lies inside it.
// Walks at most FAT_MAX_DEPTH levels up: deeper means a looping ".." chain.
#define FAT_MAX_DEPTH 1024
static FRESULT check_not_inside(FATFS *fs, DWORD dir, DWORD target) {
    for (DWORD n = 0; target != 0; n++) {
        if (target == dir) {
            return FR_INVALID_NAME;
        }
        if (n >= FAT_MAX_DEPTH) {
            return FR_INT_ERR;
        }
        FRESULT res = fat_parent_of(fs, target, &target);
        if (res != FR_OK) {
            return res;
        }
    }
    return FR_OK;
}

// Points the ".." entry of directory `dcl` at `parent`.
static FRESULT repoint_dotdot(FATFS *fs, DWORD dcl, DWORD parent) {
    FF_DIR d;
    dir_init(&d, fs);
    d.obj.sclust = dcl;
    BYTE *ent;
    FRESULT res = fat_dir_sdi(&d, SZDIRE);
    if (res != FR_OK || (res = fat_dir_load(&d, &ent)) != FR_OK) {
        return res;
    }
    if (ent[0] == '.' && ent[1] == '.') {
        fat_st_clust(fs, ent, parent);
        fs->wflag = 1;
    }
    return FR_OK;
}

// Renames or moves a file or directory. The target must not exist, unless it
// is the same entry (a change of case only).
FRESULT f_rename(FATFS *fs, const TCHAR *path_old, const TCHAR *path_new) {
    FF_DIR djo, djn;
    FRESULT res = find_entry(fs, &djo, path_old, 1);
    BYTE *ent;
    if (res != FR_OK || (res = fat_dir_load(&djo, &ent)) != FR_OK) {
        return res;
    }
    BYTE saved[SZDIRE];
    memcpy(saved, ent, SZDIRE);
    DWORD ocl = fat_ld_clust(fs, saved);
    if ((res = check_not_open(&djo, saved)) != FR_OK) {
        return res;
    }
    int is_dir = (saved[DIR_Attr] & AM_DIR) != 0;
    dir_init(&djn, fs);
    res = fat_follow_path(&djn, path_new);
    if (res == FR_OK) {
        if (djn.fn[NSFLAG] & NS_NONAME) {
            return FR_INVALID_NAME;
        }
        int same = djn.obj.sclust == djo.obj.sclust && djn.dptr == djo.dptr;
        if (!same) {
            return FR_EXIST;
        }
        res = FR_NO_FILE;
    }
    if (res != FR_NO_FILE) {
        return res;
    }
    if (is_dir && (res = check_not_inside(fs, ocl, djn.obj.sclust)) != FR_OK) {
        return res;
    }
    if ((res = fat_dir_register(&djn)) != FR_OK || (res = fat_dir_load(&djn, &ent)) != FR_OK) {
        return res;
    }
    memcpy(ent + DIR_CrtTime10, saved + DIR_CrtTime10, SZDIRE - DIR_CrtTime10);
    ent[DIR_Attr] = (BYTE)(saved[DIR_Attr] | (is_dir ? 0 : AM_ARC));
    fs->wflag = 1;
    if (is_dir && djn.obj.sclust != djo.obj.sclust && fat_valid_clust(fs, ocl)
        && (res = repoint_dotdot(fs, ocl, djn.obj.sclust)) != FR_OK) {
        return res;
    }
    if ((res = fat_dir_remove(&djo)) != FR_OK) {
        return res;
    }
    return fat_sync_fs(fs);
}
