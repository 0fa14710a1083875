// Files of the FAT library: open, read, write, seek, truncate, sync, close.
//
// A file keeps one sector of its data in fp->buf (FA_DIRTY when it holds
// unwritten bytes) and the cluster that holds byte fptr - 1 in fp->clust, so
// sequential access follows the chain one step per cluster. Whole sectors are
// moved straight between the caller's buffer and the disk.
//
// Fast seek: with fp->cltbl set, f_lseek(fp, CREATE_LINKMAP) records the chain
// as (length, first cluster) runs; later seeks and cluster steps use the map
// instead of the FAT. The map is dropped when the chain changes (growth or
// truncation), so it can never point at clusters the file no longer owns.
#include <string.h>

#include "lib/fatfs/ff_private.h"

static const BYTE zeros[SS] = {0};

static FRESULT abort_file(FIL *fp, FRESULT res) {
    fp->err = (BYTE)res;
    return res;
}

// Writes the data buffer back if it holds unwritten bytes.
static FRESULT flush_buf(FIL *fp) {
    if (fp->flag & FA_DIRTY) {
        if (disk_write(fp->obj.fs->drv, fp->buf, fp->sect, 1) != RES_OK) {
            return FR_DISK_ERR;
        }
        fp->flag &= (BYTE)~FA_DIRTY;
    }
    return FR_OK;
}

// Makes fp->buf hold sector `sect`.
static FRESULT load_buf(FIL *fp, LBA_t sect) {
    if (fp->sect == sect) {
        return FR_OK;
    }
    FRESULT res = flush_buf(fp);
    if (res != FR_OK) {
        return res;
    }
    if (disk_read(fp->obj.fs->drv, fp->buf, sect, 1) != RES_OK) {
        fp->sect = 0;
        return FR_DISK_ERR;
    }
    fp->sect = sect;
    return FR_OK;
}

// Cluster holding byte `ofs`, from the link map (0 when the map has no entry).
static DWORD map_clust(const FIL *fp, FSIZE_t ofs) {
    const DWORD *tbl = fp->cltbl + 1;
    DWORD cl = (DWORD)(ofs / SS / fp->obj.fs->csize);
    DWORD runs = (fp->cltbl[0] - 1) / 2;
    for (DWORD i = 0; i < runs; i++, tbl += 2) {
        if (tbl[0] == 0) {
            return 0;
        }
        if (cl < tbl[0]) {
            return tbl[1] + cl;
        }
        cl -= tbl[0];
    }
    return 0;
}

// How an open in `mode` uses the file, for the open-object table.
static int lock_access(BYTE mode) {
    return (mode & (FA_WRITE | FA_CREATE_ALWAYS)) ? FAT_LOCK_WRITE : FAT_LOCK_READ;
}

static FRESULT open_entry(FATFS *fs, FF_DIR *dj, BYTE mode, int created) {
    BYTE *ent;
    FRESULT res = fat_dir_load(dj, &ent);
    if (res != FR_OK) {
        return res;
    }
    if (!created) {
        BYTE attr = ent[DIR_Attr];
        if (mode & (FA_CREATE_ALWAYS | FA_OPEN_ALWAYS | FA_CREATE_NEW)) {
            if (attr & (AM_RDO | AM_DIR)) {
                return FR_DENIED;
            }
            if (mode & FA_CREATE_NEW) {
                return FR_EXIST;
            }
        } else if (attr & AM_DIR) {
            return FR_NO_FILE;
        } else if ((mode & FA_WRITE) && (attr & AM_RDO)) {
            return FR_DENIED;
        }
        // Checked before the entry is touched: replacing a file that is open
        // would pull its chain from under the other user.
        if ((res = fat_lock_check_file(fs, dj->sect, dj->dptr % SS, lock_access(mode))) != FR_OK) {
            return res;
        }
    }
    if (created || (mode & FA_CREATE_ALWAYS)) {
        DWORD old = created ? 0 : fat_ld_clust(fs, ent);
        fat_stamp_entry(ent, get_fattime(), 1);
        ent[DIR_Attr] = AM_ARC;
        fat_st_clust(fs, ent, 0);
        fat_st32(ent + DIR_FileSize, 0);
        fs->wflag = 1;
        if (old && fat_valid_clust(fs, old)) {
            if ((res = fat_remove_chain(fs, old, 0)) != FR_OK) {
                return res;
            }
            fs->last_clst = old - 1; // reuse the same area first
        }
    }
    return FR_OK;
}

// Opens or creates a file. Mode bits are FA_*; a directory cannot be opened.
FRESULT f_open(FATFS *fs, FIL *fp, const TCHAR *path, BYTE mode) {
    if (!fp || !path) {
        return FR_INVALID_OBJECT;
    }
    fp->obj.fs = 0;
    int append = (mode & FA_OPEN_APPEND) == FA_OPEN_APPEND;
    mode &= FA_READ | FA_WRITE | FA_CREATE_ALWAYS | FA_CREATE_NEW | FA_OPEN_ALWAYS;
    FRESULT res = fat_volume_ready(fs, (mode & ~FA_READ) != 0);
    if (res != FR_OK) {
        return res;
    }
    FF_DIR dj;
    memset(&dj, 0, sizeof dj);
    dj.obj.fs = fs;
    res = fat_follow_path(&dj, path);
    if (res == FR_OK && (dj.fn[NSFLAG] & NS_NONAME)) {
        res = FR_INVALID_NAME;
    }
    int created = 0;
    if (res == FR_NO_FILE && (mode & (FA_CREATE_ALWAYS | FA_OPEN_ALWAYS | FA_CREATE_NEW))) {
        // A new file needs a free slot in the open-object table (any new
        // name finds none in use).
        res = fat_lock_check_file(fs, 0, 0, FAT_LOCK_WRITE);
        if (res == FR_OK) {
            res = fat_dir_register(&dj);
        }
        created = 1;
    }
    if (res == FR_OK) {
        res = open_entry(fs, &dj, mode, created);
    }
    BYTE *ent;
    if (res != FR_OK || (res = fat_dir_load(&dj, &ent)) != FR_OK) {
        return res;
    }
    memset(fp, 0, sizeof *fp - sizeof fp->buf);
    fp->obj.sclust = fat_ld_clust(fs, ent);
    fp->obj.objsize = fat_ld32(ent + DIR_FileSize);
    fp->obj.attr = ent[DIR_Attr];
    // A size beyond the data area means a corrupt entry; refusing it here also
    // bounds every later read or seek by the volume's capacity.
    QWORD capacity = (QWORD)(fs->n_fatent - 2) * fs->csize * SS;
    if ((fp->obj.sclust && !fat_valid_clust(fs, fp->obj.sclust)) || (!fp->obj.sclust && fp->obj.objsize)
        || fp->obj.objsize > capacity) {
        return FR_INT_ERR;
    }
    fp->dir_sect = dj.sect;
    fp->dir_ofs = dj.dptr % SS;
    fp->entry_sclust = fp->obj.sclust;
    fp->entry_size = (DWORD)fp->obj.objsize;
    fp->flag = (BYTE)((mode & (FA_READ | FA_WRITE)) | ((created || (mode & FA_CREATE_ALWAYS)) ? FA_MODIFIED : 0));
    fp->obj.fs = fs;
    fp->obj.id = fs->id;
    fp->obj.lockid = fat_lock_take_file(fs, fp->dir_sect, fp->dir_ofs, lock_access(mode));
    if (append && fp->obj.objsize) {
        res = f_lseek(fp, fp->obj.objsize);
        if (res != FR_OK) {
            fat_lock_release(&fp->obj);
            fp->obj.fs = 0;
        }
    }
    return res;
}

// Cluster that byte fp->fptr lies in, when fptr starts a new cluster.
static FRESULT step_cluster(FIL *fp, int grow, DWORD *clst) {
    FATFS *fs = fp->obj.fs;
    FRESULT res = FR_OK;
    if (fp->fptr == 0) {
        *clst = fp->obj.sclust;
        if (*clst == 0 && grow) {
            res = fat_create_chain(fs, 0, clst);
            fp->cltbl = 0;
        }
        return res;
    }
    if (fp->cltbl) {
        *clst = map_clust(fp, fp->fptr);
        if (*clst) {
            return FR_OK;
        }
    }
    if (!grow) {
        res = fat_next(fs, fp->clust, clst);
        if (res == FR_OK && *clst == FAT_EOC) {
            res = FR_INT_ERR; // the chain is shorter than the file size
        }
        return res;
    }
    fp->cltbl = 0;
    return fat_create_chain(fs, fp->clust, clst);
}

FRESULT f_read(FIL *fp, void *buff, UINT btr, UINT *br) {
    BYTE *rbuff = (BYTE *)buff;
    *br = 0;
    FRESULT res = fat_validate(fp ? &fp->obj : 0);
    if (res != FR_OK || (res = (FRESULT)fp->err) != FR_OK) {
        return res;
    }
    if (!(fp->flag & FA_READ)) {
        return FR_DENIED;
    }
    FATFS *fs = fp->obj.fs;
    FSIZE_t remain = fp->obj.objsize - fp->fptr;
    if (fp->fptr > fp->obj.objsize) {
        remain = 0;
    }
    if (btr > remain) {
        btr = (UINT)remain;
    }
    while (btr) {
        UINT rcnt;
        if (fp->fptr % SS == 0) {
            UINT csect = (UINT)(fp->fptr / SS) & (fs->csize - 1);
            if (csect == 0) {
                DWORD clst;
                if ((res = step_cluster(fp, 0, &clst)) != FR_OK) {
                    return abort_file(fp, res);
                }
                if (!fat_valid_clust(fs, clst)) {
                    return abort_file(fp, FR_INT_ERR);
                }
                fp->clust = clst;
            }
            LBA_t sect = fat_clust2sect(fs, fp->clust) + csect;
            UINT cc = btr / SS;
            if (cc) {
                if (csect + cc > fs->csize) {
                    cc = fs->csize - csect;
                }
                if (disk_read(fs->drv, rbuff, sect, cc) != RES_OK) {
                    return abort_file(fp, FR_DISK_ERR);
                }
                if ((fp->flag & FA_DIRTY) && fp->sect - sect < cc) {
                    memcpy(rbuff + (fp->sect - sect) * SS, fp->buf, SS);
                }
                rcnt = SS * cc;
                goto advance;
            }
            if ((res = load_buf(fp, sect)) != FR_OK) {
                return abort_file(fp, res);
            }
        }
        rcnt = SS - (UINT)(fp->fptr % SS);
        if (rcnt > btr) {
            rcnt = btr;
        }
        memcpy(rbuff, fp->buf + fp->fptr % SS, rcnt);
    advance:
        rbuff += rcnt;
        fp->fptr += rcnt;
        *br += rcnt;
        btr -= rcnt;
    }
    return FR_OK;
}

// Writes; a full volume ends the write early with FR_OK and *bw < btw.
FRESULT f_write(FIL *fp, const void *buff, UINT btw, UINT *bw) {
    const BYTE *wbuff = (const BYTE *)buff;
    *bw = 0;
    FRESULT res = fat_validate(fp ? &fp->obj : 0);
    if (res != FR_OK || (res = (FRESULT)fp->err) != FR_OK) {
        return res;
    }
    if (!(fp->flag & FA_WRITE)) {
        return FR_DENIED;
    }
    FATFS *fs = fp->obj.fs;
    if (fp->fptr >= 0xFFFFFFFFu) {
        btw = 0;
    } else if ((QWORD)fp->fptr + btw > 0xFFFFFFFFu) {
        btw = (UINT)(0xFFFFFFFFu - fp->fptr); // FAT files stop at 4 GiB - 1
    }
    while (btw) {
        UINT wcnt;
        if (fp->fptr % SS == 0) {
            UINT csect = (UINT)(fp->fptr / SS) & (fs->csize - 1);
            if (csect == 0) {
                DWORD clst;
                if ((res = step_cluster(fp, 1, &clst)) != FR_OK) {
                    return abort_file(fp, res);
                }
                if (clst == 0) {
                    break; // volume full
                }
                if (!fat_valid_clust(fs, clst)) {
                    return abort_file(fp, FR_INT_ERR);
                }
                fp->clust = clst;
                if (fp->obj.sclust == 0) {
                    fp->obj.sclust = clst;
                }
            }
            LBA_t sect = fat_clust2sect(fs, fp->clust) + csect;
            if (fp->sect != sect && (res = flush_buf(fp)) != FR_OK) {
                return abort_file(fp, res);
            }
            UINT cc = btw / SS;
            if (cc) {
                if (csect + cc > fs->csize) {
                    cc = fs->csize - csect;
                }
                if (disk_write(fs->drv, wbuff, sect, cc) != RES_OK) {
                    return abort_file(fp, FR_DISK_ERR);
                }
                if (fp->sect - sect < cc) { // keep the buffered copy in step
                    memcpy(fp->buf, wbuff + (fp->sect - sect) * SS, SS);
                    fp->flag &= (BYTE)~FA_DIRTY;
                }
                wcnt = SS * cc;
                goto advance;
            }
            if (fp->sect != sect) {
                if (fp->fptr < fp->obj.objsize) { // the rest of the sector holds file data
                    if ((res = load_buf(fp, sect)) != FR_OK) {
                        return abort_file(fp, res);
                    }
                } else {
                    // Past the end: the sector's tail gets zeros, not whatever
                    // the buffer held before (another sector of this file or
                    // of one read earlier).
                    memset(fp->buf, 0, SS);
                    fp->sect = sect;
                }
            }
        }
        wcnt = SS - (UINT)(fp->fptr % SS);
        if (wcnt > btw) {
            wcnt = btw;
        }
        memcpy(fp->buf + fp->fptr % SS, wbuff, wcnt);
        fp->flag |= FA_DIRTY;
    advance:
        wbuff += wcnt;
        fp->fptr += wcnt;
        *bw += wcnt;
        btw -= wcnt;
        if (fp->fptr > fp->obj.objsize) {
            fp->obj.objsize = fp->fptr;
        }
        fp->flag |= FA_MODIFIED;
    }
    return FR_OK;
}

// Records the chain of the file in fp->cltbl (see CREATE_LINKMAP).
static FRESULT build_map(FIL *fp) {
    FATFS *fs = fp->obj.fs;
    DWORD *tbl = fp->cltbl;
    DWORD maxlen = tbl[0], ulen = 2, steps = 0;
    DWORD cl = fp->obj.sclust;
    FRESULT res;
    if (cl) {
        do {
            DWORD first = cl, run = 0, prev;
            do {
                prev = cl;
                run++;
                if (++steps > fs->n_fatent || (res = fat_next(fs, cl, &cl)) != FR_OK) {
                    return steps > fs->n_fatent ? FR_INT_ERR : res;
                }
            } while (cl == prev + 1);
            ulen += 2;
            if (ulen <= maxlen) {
                tbl[ulen - 3] = run;
                tbl[ulen - 2] = first;
            }
        } while (cl != FAT_EOC);
    }
    tbl[0] = ulen;
    if (ulen > maxlen) {
        return FR_NOT_ENOUGH_CORE;
    }
    tbl[ulen - 1] = 0;
    return FR_OK;
}

// Extends a file opened for writing up to `ofs` with zero bytes.
static FRESULT extend_with_zeros(FIL *fp, FSIZE_t ofs) {
    FRESULT res = f_lseek(fp, fp->obj.objsize);
    while (res == FR_OK && fp->fptr < ofs) {
        UINT n = SS - (UINT)(fp->fptr % SS), bw;
        if (n > ofs - fp->fptr) {
            n = (UINT)(ofs - fp->fptr);
        }
        res = f_write(fp, zeros, n, &bw);
        if (res == FR_OK && bw < n) {
            res = FR_DENIED; // the volume is full
        }
    }
    return res;
}

// Moves the position. Beyond the end a read-only file stops at its size; a
// file open for writing grows, the gap reading back as zeros.
FRESULT f_lseek(FIL *fp, FSIZE_t ofs) {
    FRESULT res = fat_validate(fp ? &fp->obj : 0);
    if (res != FR_OK || (res = (FRESULT)fp->err) != FR_OK) {
        return res;
    }
    FATFS *fs = fp->obj.fs;
    if (fp->cltbl && ofs == CREATE_LINKMAP) {
        return build_map(fp);
    }
    if (ofs > 0xFFFFFFFFu) {
        ofs = 0xFFFFFFFFu;
    }
    if (ofs > fp->obj.objsize) {
        if (!(fp->flag & FA_WRITE) || fp->cltbl) {
            ofs = fp->obj.objsize;
        } else {
            return extend_with_zeros(fp, ofs);
        }
    }
    DWORD bcs = (DWORD)fs->csize * SS;
    if (ofs > 0) {
        DWORD clst, n;
        if (fp->cltbl) {
            clst = map_clust(fp, ofs - 1);
            n = 0;
        } else if (fp->fptr > 0 && (ofs - 1) / bcs >= (fp->fptr - 1) / bcs) {
            clst = fp->clust; // forward from where we are
            n = (DWORD)((ofs - 1) / bcs - (fp->fptr - 1) / bcs);
        } else {
            clst = fp->obj.sclust;
            n = (DWORD)((ofs - 1) / bcs);
        }
        for (; n > 0; n--) {
            if ((res = fat_next(fs, clst, &clst)) != FR_OK) {
                return abort_file(fp, res);
            }
            if (clst == FAT_EOC) {
                return abort_file(fp, FR_INT_ERR);
            }
        }
        if (!fat_valid_clust(fs, clst)) {
            return abort_file(fp, FR_INT_ERR);
        }
        fp->clust = clst;
    }
    fp->fptr = ofs;
    if (ofs % SS) {
        LBA_t sect = fat_clust2sect(fs, fp->clust) + (DWORD)(ofs / SS) % fs->csize;
        if ((res = load_buf(fp, sect)) != FR_OK) {
            return abort_file(fp, res);
        }
    }
    return FR_OK;
}

// Cuts the file at the current position.
FRESULT f_truncate(FIL *fp) {
    FRESULT res = fat_validate(fp ? &fp->obj : 0);
    if (res != FR_OK || (res = (FRESULT)fp->err) != FR_OK) {
        return res;
    }
    if (!(fp->flag & FA_WRITE)) {
        return FR_DENIED;
    }
    if (fp->fptr >= fp->obj.objsize) {
        return FR_OK;
    }
    FATFS *fs = fp->obj.fs;
    // The buffered sector may lie in a cluster about to be freed: write it now
    // and forget it unless it holds the new end (mid-sector positions keep it).
    if ((res = flush_buf(fp)) != FR_OK) {
        return abort_file(fp, res);
    }
    if (fp->fptr % SS == 0) {
        fp->sect = 0;
    }
    if (fp->fptr == 0) {
        res = fat_remove_chain(fs, fp->obj.sclust, 0);
        fp->obj.sclust = 0;
    } else {
        DWORD next;
        res = fat_next(fs, fp->clust, &next);
        if (res == FR_OK && next != FAT_EOC) {
            res = fat_remove_chain(fs, next, fp->clust);
        }
    }
    fp->obj.objsize = fp->fptr;
    fp->flag |= FA_MODIFIED;
    fp->cltbl = 0;
    return res == FR_OK ? FR_OK : abort_file(fp, res);
}

// Writes buffered data and the directory entry, then syncs the volume.
FRESULT f_sync(FIL *fp) {
    FRESULT res = fat_validate(fp ? &fp->obj : 0);
    if (res != FR_OK || !(fp->flag & FA_MODIFIED)) {
        return res;
    }
    FATFS *fs = fp->obj.fs;
    if ((res = flush_buf(fp)) != FR_OK || (res = fat_move_window(fs, fp->dir_sect)) != FR_OK) {
        return res;
    }
    BYTE *ent = fs->win + fp->dir_ofs;
    if (ent[DIR_Name] == 0 || ent[DIR_Name] == DDEM || (ent[DIR_Attr] & (AM_DIR | AM_VOL))) {
        return FR_INT_ERR; // the entry was removed or replaced under the open file
    }
    // Another open file (or the computer, over USB) rewrote the entry since this
    // one last saw it. Writing this file's stale view over it would lose that
    // data and orphan its clusters, so the later writer's work stands instead.
    if (fat_ld_clust(fs, ent) != fp->entry_sclust || fat_ld32(ent + DIR_FileSize) != fp->entry_size) {
        return FR_LOCKED;
    }
    ent[DIR_Attr] |= AM_ARC;
    fat_st_clust(fs, ent, fp->obj.sclust);
    fat_st32(ent + DIR_FileSize, (DWORD)fp->obj.objsize);
    fat_stamp_entry(ent, get_fattime(), 0);
    fs->wflag = 1;
    fp->entry_sclust = fp->obj.sclust;
    fp->entry_size = (DWORD)fp->obj.objsize;
    res = fat_sync_fs(fs);
    if (res == FR_OK) {
        fp->flag &= (BYTE)~FA_MODIFIED;
    }
    return res;
}

// Syncs a file open for writing and closes it (closed even when the sync fails).
FRESULT f_close(FIL *fp) {
    FRESULT res = fat_validate(fp ? &fp->obj : 0);
    if (res != FR_OK) {
        return res;
    }
    if (fp->flag & FA_WRITE) {
        res = f_sync(fp);
    }
    fat_lock_release(&fp->obj);
    fp->obj.fs = 0;
    return res;
}

void f_forget(FIL *fp) {
    if (fp && fat_validate(&fp->obj) == FR_OK) {
        fat_lock_release(&fp->obj);
    }
    if (fp) {
        fp->obj.fs = 0;
    }
}
