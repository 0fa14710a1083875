// Files on FAT volumes: FileIO (binary) and TextIOWrapper (text), one record
// over the FAT library's FIL, offered to Python through the stream protocol
// and its generic methods.
//
// A file refers to its volume object, so that an open file keeps the volume
// (and the FATFS record its FIL points into) alive. Files are allocated with
// a finaliser: an unreferenced open file is closed when it is collected.
#include <cstring>

#include "extmod/vfs.h"
#include "extmod/vfs_fat.h"
#include "py/kelerrno.h"
#include "py/malloc.h"
#include "py/argcheck.h"
#include "py/malloc.h"
#include "py/runtime.h"
#include "py/stream.h"

static pyb_file_obj_t *file_of(kel_obj_t self_in) {
    return (pyb_file_obj_t *)KEL_OBJ_TO_PTR(self_in);
}

static fs_user_mount_t *vfs_of(pyb_file_obj_t *self) {
    return (fs_user_mount_t *)KEL_OBJ_TO_PTR(self->vfs);
}

// Re-raises what a Python block device raised during the call; else the
// FAT result as an error number for the stream layer (0 when fine).
static int file_errno(pyb_file_obj_t *self, FRESULT res) {
    fs_user_mount_t *vfs = vfs_of(self);
    if (vfs->pending_exc != KEL_OBJ_NULL) {
        kel_vfs_fat_check(vfs, res);
    }
    return fresult_to_errno(res);
}

static kel_uint_t file_read(kel_obj_t self_in, void *buf, kel_uint_t size, int *errcode) {
    pyb_file_obj_t *self = file_of(self_in);
    UINT got = 0;
    kel_vfs_fat_lock(vfs_of(self));
    FRESULT res = f_read(&self->fp, buf, (UINT)size, &got);
    kel_vfs_fat_unlock(vfs_of(self));
    if (res != FR_OK) {
        *errcode = file_errno(self, res);
        return KEL_STREAM_ERROR;
    }
    return got;
}

static kel_uint_t file_write(kel_obj_t self_in, const void *buf, kel_uint_t size, int *errcode) {
    pyb_file_obj_t *self = file_of(self_in);
    UINT put = 0;
    kel_vfs_fat_lock(vfs_of(self));
    // Append mode appends whatever seek came before, as a desktop's does: a
    // seek to read back must not make the next write overwrite the start.
    FRESULT res = self->append ? f_lseek(&self->fp, f_size(&self->fp)) : FR_OK;
    if (res == FR_OK) {
        res = f_write(&self->fp, buf, (UINT)size, &put);
    }
    kel_vfs_fat_unlock(vfs_of(self));
    if (res != FR_OK) {
        *errcode = file_errno(self, res);
        return KEL_STREAM_ERROR;
    }
    if (put != size) {
        *errcode = KEL_ENOSPC; // the volume is full
        return KEL_STREAM_ERROR;
    }
    return put;
}

static FRESULT file_close(pyb_file_obj_t *self) {
    if (self->fp.obj.fs == nullptr) {
        return FR_OK; // closing twice is harmless
    }
    fs_user_mount_t *vfs = vfs_of(self);
    FRESULT res = FR_OK;
    if (vfs->lock_count != 0) {
        // A finaliser (or a block device's own code) inside a FAT call on
        // this volume: the library must not be entered again.
        f_forget(&self->fp);
    } else {
        kel_vfs_fat_lock(vfs);
        res = f_close(&self->fp);
        kel_vfs_fat_unlock(vfs);
    }
    self->fp.obj.fs = nullptr;
    if (self->fp.cltbl) {
        m_free(self->fp.cltbl);
        self->fp.cltbl = nullptr;
    }
    return res;
}

static kel_uint_t file_ioctl(kel_obj_t self_in, kel_uint_t request, uintptr_t arg, int *errcode) {
    pyb_file_obj_t *self = file_of(self_in);
    FRESULT res = FR_OK;
    if (request == KEL_STREAM_SEEK) {
        kel_stream_seek_t *s = (kel_stream_seek_t *)arg;
        if (s->whence < 0 || s->whence > 2) {
            *errcode = KEL_EINVAL; // not from the start, the position or the end
            return KEL_STREAM_ERROR;
        }
        int64_t base = s->whence == 1 ? (int64_t)f_tell(&self->fp) : s->whence == 2 ? (int64_t)f_size(&self->fp) : 0;
        int64_t to = base + s->offset;
        if (to < 0) {
            to = 0;
        }
        kel_vfs_fat_lock(vfs_of(self));
        res = f_lseek(&self->fp, (FSIZE_t)to);
        kel_vfs_fat_unlock(vfs_of(self));
        s->offset = (kel_off_t)f_tell(&self->fp);
    } else if (request == KEL_STREAM_FLUSH) {
        kel_vfs_fat_lock(vfs_of(self));
        res = f_sync(&self->fp);
        kel_vfs_fat_unlock(vfs_of(self));
    } else if (request == KEL_STREAM_CLOSE) {
        res = file_close(self);
    } else {
        *errcode = KEL_EINVAL;
        return KEL_STREAM_ERROR;
    }
    if (res != FR_OK) {
        *errcode = file_errno(self, res);
        return KEL_STREAM_ERROR;
    }
    return 0;
}

static void file_print(const kel_print_t *print, kel_obj_t self_in, kel_print_kind_t kind) {
    (void)kind;
    kel_printf(print, "<io.%q %p>", kel_obj_get_type_qstr(self_in), (void *)self_in);
}

static kel_obj_t file_del(kel_obj_t self_in) {
    fs_user_mount_t *vfs = vfs_of(file_of(self_in));
    bool nested = vfs->lock_count != 0; // the parked exception belongs to the call under way
    file_close(file_of(self_in));
    if (!nested) {
        vfs->pending_exc = KEL_OBJ_NULL;
    }
    return kel_const_none;
}
static KEL_DEFINE_CONST_FUN_OBJ_1(file_del_obj, file_del);

static const kel_map_elem_t file_locals_table[] = {
    {KEL_ROM_QSTR(KEL_QSTR_read), KEL_ROM_PTR(&kel_stream_read_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_readinto), KEL_ROM_PTR(&kel_stream_readinto_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_readline), KEL_ROM_PTR(&kel_stream_unbuffered_readline_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_readlines), KEL_ROM_PTR(&kel_stream_unbuffered_readlines_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_write), KEL_ROM_PTR(&kel_stream_write_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_flush), KEL_ROM_PTR(&kel_stream_flush_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_close), KEL_ROM_PTR(&kel_stream_close_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_seek), KEL_ROM_PTR(&kel_stream_seek_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_tell), KEL_ROM_PTR(&kel_stream_tell_obj)},
    {KEL_ROM_QSTR(KEL_QSTR___del__), KEL_ROM_PTR(&file_del_obj)},
    {KEL_ROM_QSTR(KEL_QSTR___enter__), KEL_ROM_PTR(&kel_identity_obj)},
    {KEL_ROM_QSTR(KEL_QSTR___exit__), KEL_ROM_PTR(&kel_stream___exit___obj)},
};
static KEL_DEFINE_CONST_DICT(file_locals_dict, file_locals_table);

static const kel_stream_p_t fileio_stream_p = {KEL_QSTR_protocol_stream, file_read, file_write, file_ioctl, false};
static const kel_stream_p_t textio_stream_p = {KEL_QSTR_protocol_stream, file_read, file_write, file_ioctl, true};

KEL_DEFINE_CONST_OBJ_TYPE(kel_type_vfs_fat_fileio, KEL_QSTR_FileIO, KEL_TYPE_FLAG_ITER_STREAM, print, file_print,
                          protocol, &fileio_stream_p, locals_dict, &file_locals_dict);
KEL_DEFINE_CONST_OBJ_TYPE(kel_type_vfs_fat_textio, KEL_QSTR_TextIOWrapper, KEL_TYPE_FLAG_ITER_STREAM, print,
                          file_print, protocol, &textio_stream_p, locals_dict, &file_locals_dict);

// ---- Opening ---------------------------------------------------------------------------------

// Parses a mode string into FA_* bits and the file type; ValueError naming
// `mode` for anything but one of r/w/x/a, at most one "+", at most one of b/t.
static BYTE parse_mode(const char *mode, const kel_obj_type_t **type) {
    BYTE bits = 0;
    int kinds = 0, plus = 0, bt = 0;
    *type = &kel_type_vfs_fat_textio;
    for (const char *m = mode; *m; m++) {
        switch (*m) {
        case 'r':
            bits |= FA_READ;
            kinds++;
            break;
        case 'w':
            bits |= FA_WRITE | FA_CREATE_ALWAYS;
            kinds++;
            break;
        case 'x':
            bits |= FA_WRITE | FA_CREATE_NEW;
            kinds++;
            break;
        case 'a':
            bits |= FA_WRITE | FA_OPEN_ALWAYS;
            kinds++;
            break;
        case '+':
            bits |= FA_READ | FA_WRITE;
            plus++;
            break;
        case 'b':
            *type = &kel_type_vfs_fat_fileio;
            bt++;
            break;
        case 't':
            *type = &kel_type_vfs_fat_textio;
            bt++;
            break;
        default:
            kinds = 99;
            break;
        }
    }
    if (kinds != 1 || plus > 1 || bt > 1) {
        kel_arg_error_invalid(KEL_QSTR_mode);
    }
    return bits;
}

// A cluster link map makes seeks in a read-only file skip the FAT chain
// walk. It is a luxury: without memory for it the file works as well.
static void add_link_map(pyb_file_obj_t *o) {
    DWORD probe[2] = {2, 0};
    o->fp.cltbl = probe;
    FRESULT res = f_lseek(&o->fp, CREATE_LINKMAP);
    o->fp.cltbl = nullptr;
    if (res != FR_NOT_ENOUGH_CORE && res != FR_OK) {
        return;
    }
    DWORD need = probe[0];
    DWORD *tbl = (DWORD *)m_malloc_maybe(((size_t)need + 1) * 8);
    if (!tbl) {
        return;
    }
    tbl[0] = need;
    o->fp.cltbl = tbl;
    if (f_lseek(&o->fp, CREATE_LINKMAP) != FR_OK) {
        o->fp.cltbl = nullptr;
        m_free(tbl);
    }
}

// The errno for a failed open: a directory cannot be opened as a file
// (EISDIR, where the library says "no file" or "denied"); the rest map
// through the table.
static int open_errno(fs_user_mount_t *vfs, const char *path, FRESULT res) {
    if (res == FR_NO_FILE || res == FR_DENIED) {
        FILINFO fno;
        kel_vfs_fat_lock(vfs);
        FRESULT st = f_stat(&vfs->fatfs, path, &fno);
        kel_vfs_fat_unlock(vfs);
        vfs->pending_exc = KEL_OBJ_NULL;
        if (st == FR_OK && (fno.fattrib & AM_DIR)) {
            return KEL_EISDIR;
        }
    }
    return fresult_to_errno(res);
}

static FRESULT open_locked(fs_user_mount_t *vfs, FIL *fp, const char *path, BYTE bits) {
    kel_vfs_fat_lock(vfs);
    FRESULT res = f_open(&vfs->fatfs, fp, path, bits);
    kel_vfs_fat_unlock(vfs);
    return res;
}

kel_obj_t kel_vfs_fat_file_open(fs_user_mount_t *vfs, kel_obj_t path_in, kel_obj_t mode_in) {
    const char *mode = kel_vfs_path_arg(mode_in, KEL_QSTR_mode);
    const kel_obj_type_t *type;
    BYTE bits = parse_mode(mode, &type);
    if ((bits & FA_WRITE) && !kel_vfs_fat_python_may_write(vfs)) {
        kel_raise_OSError(KEL_EROFS);
    }
    const char *path = kel_vfs_path_arg(path_in, KEL_QSTR_path);
    pyb_file_obj_t *o = (pyb_file_obj_t *)kel_obj_malloc_with_finaliser_helper(sizeof(pyb_file_obj_t), type);
    o->vfs = KEL_OBJ_FROM_PTR(vfs);
    FRESULT res = open_locked(vfs, &o->fp, path, bits);
    if (kel_vfs_fat_collect_if_locked(vfs, res)) {
        res = open_locked(vfs, &o->fp, path, bits);
    }
    if (res != FR_OK) {
        o->fp.obj.fs = nullptr;
        if (vfs->pending_exc != KEL_OBJ_NULL) {
            kel_vfs_fat_check(vfs, res);
        }
        kel_raise_OSError_errno_str(open_errno(vfs, path, res), path_in);
    }
    if (bits == FA_READ) {
        kel_vfs_fat_lock(vfs);
        add_link_map(o);
        kel_vfs_fat_unlock(vfs);
        vfs->pending_exc = KEL_OBJ_NULL;
    }
    if (strchr(mode, 'a')) {
        o->append = true;
        kel_vfs_fat_lock(vfs);
        res = f_lseek(&o->fp, f_size(&o->fp));
        kel_vfs_fat_unlock(vfs);
        kel_vfs_fat_check(vfs, res);
    }
    return KEL_OBJ_FROM_PTR(o);
}
