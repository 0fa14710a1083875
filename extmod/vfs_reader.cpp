// What the importer and the lexer ask of the filesystem: whether a path is
// a file or a directory, and a byte reader over a source file.
//
// The two live alone in this file on purpose: a build that supplies them in
// another way (a stand-in) replaces exactly this object.
#include <cstring>

#include "extmod/vfs.h"
#include "extmod/vfs_fat.h"
#include "py/builtin.h"
#include "py/malloc.h"
#include "py/reader.h"
#include "py/runtime.h"
#include "py/stream.h"

// ---- Import stat ------------------------------------------------------------------------

int kel_vfs_import_stat(const char *path) {
    const char *rest;
    kel_vfs_mount_t *m = kel_vfs_lookup_path(path, &rest);
    if (m == KEL_VFS_ROOT || m == KEL_VFS_NONE) {
        return KEL_IMPORT_STAT_NO_EXIST;
    }
    if (kel_obj_is_type(m->obj, &kel_type_vfs_fat)) {
        fs_user_mount_t *vfs = (fs_user_mount_t *)KEL_OBJ_TO_PTR(m->obj);
        FILINFO fno;
        kel_vfs_fat_lock(vfs);
        FRESULT res = f_stat(&vfs->fatfs, rest, &fno);
        kel_vfs_fat_unlock(vfs);
        vfs->pending_exc = KEL_OBJ_NULL;
        if (res != FR_OK) {
            return KEL_IMPORT_STAT_NO_EXIST;
        }
        return (fno.fattrib & AM_DIR) ? KEL_IMPORT_STAT_DIR : KEL_IMPORT_STAT_FILE;
    }
    // Another kind of filesystem: ask its stat, any exception meaning "no".
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        kel_obj_t arg = kel_obj_new_str(rest, strlen(rest));
        kel_obj_t st = kel_vfs_proxy_call(m, KEL_QSTR_stat, 1, &arg);
        kel_obj_t *items;
        size_t len;
        kel_obj_get_array(st, &len, &items);
        int kind = KEL_IMPORT_STAT_NO_EXIST;
        if (len > 0 && kel_obj_is_small_int(items[0])) {
            kind = (kel_obj_small_int_value(items[0]) & 0x4000) ? KEL_IMPORT_STAT_DIR : KEL_IMPORT_STAT_FILE;
        }
        nlr_pop();
        return kind;
    }
    return KEL_IMPORT_STAT_NO_EXIST;
}

// ---- The source reader --------------------------------------------------------------------

// FAT files do not say what transfer size suits them.
#define READER_DEFAULT_BUF 25

typedef struct {
    kel_obj_t file;
    uint8_t bufpos;
    uint8_t buflen;
    uint8_t bufsize;
    uint8_t buf[];
} file_reader_t;

// Refills the buffer; false at the end of input (a read error included).
static bool refill(file_reader_t *r) {
    int errcode = 0;
    kel_uint_t n = kel_stream_rw(r->file, r->buf, r->bufsize, &errcode, KEL_STREAM_RW_READ);
    if (errcode != 0 || n == 0) {
        r->buflen = 0;
        r->bufpos = 0;
        return false;
    }
    r->buflen = (uint8_t)n;
    r->bufpos = 0;
    return true;
}

static uintptr_t file_reader_readbyte(void *data) {
    file_reader_t *r = (file_reader_t *)data;
    if (r->bufpos >= r->buflen) {
        if (r->buflen < r->bufsize || !refill(r)) {
            return KEL_READER_EOF; // the last fill was short: that was the end
        }
    }
    return r->buf[r->bufpos++];
}

static void file_reader_close(void *data) {
    file_reader_t *r = (file_reader_t *)data;
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        kel_stream_close(r->file);
        nlr_pop();
    }
    m_free(r);
}

void kel_reader_new_file(kel_reader_t *reader, const char *filename) {
    kel_obj_t args[2] = {kel_obj_new_str(filename, strlen(filename)), KEL_OBJ_NEW_QSTR(KEL_QSTR_rb)};
    kel_obj_t file = kel_vfs_open(2, args, nullptr);
    size_t bufsize = READER_DEFAULT_BUF;
    file_reader_t *r = (file_reader_t *)m_malloc(sizeof(file_reader_t) + bufsize);
    r->file = file;
    r->bufsize = (uint8_t)bufsize;
    r->bufpos = 0;
    r->buflen = 0;
    if (!refill(r)) {
        r->buflen = 0; // empty file: the next byte is the end
        r->bufsize = 1;
    }
    reader->data = r;
    reader->readbyte = file_reader_readbyte;
    reader->close = file_reader_close;
}
