// The mount table, path lookup, the current directory and the path-level
// operations behind os and storage (see vfs.h for the design).
#include "extmod/vfs.h"

#include <cstring>

#include "extmod/vfs_fat.h"
#include "lib/fatfs/diskio.h"
#include "py/gc.h"
#include "py/kelerrno.h"
#include "py/malloc.h"
#include "py/objlist.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/argcheck.h"
#include "py/builtin.h" // declares kel_builtin_open_obj extern: the definition here must be visible
#include "py/runtime.h"
#include "py/state.h"

// ---- Path arguments ---------------------------------------------------------------------

const char *kel_vfs_path_arg_or_bytes(kel_obj_t path, qstr name) {
    size_t len;
    const char *text = kel_obj_str_get_data(path, &len);
    if (memchr(text, 0, len)) {
        kel_raise_ValueError_varg(KEL_ERROR_TEXT("%q contains a NUL byte"), name);
    }
    return text;
}

const char *kel_vfs_path_arg(kel_obj_t path, qstr name) {
    return kel_vfs_path_arg_or_bytes(kel_arg_validate_type_string(path, name), name);
}

// ---- Absolute paths -------------------------------------------------------------------

// True when some component of p is "..".
static bool has_dotdot(const char *p) {
    for (const char *s = strstr(p, "/.."); s; s = strstr(s + 1, "/..")) {
        if (s[3] == '/' || s[3] == 0) {
            return true;
        }
    }
    return false;
}

// True when some component of a relative path is "..".
static bool has_dotdot_component(const char *p) {
    return (p[0] == '.' && p[1] == '.' && (p[2] == '/' || p[2] == 0)) || has_dotdot(p);
}

// Normalises an absolute path in place: "." dropped, ".." takes the
// component before it (never above the root).
static void normalise(char *p) {
    char *out = p + 1; // after the leading "/"
    const char *in = p + 1;
    while (*in) {
        const char *end = strchr(in, '/');
        size_t n = end ? (size_t)(end - in) : strlen(in);
        if (n == 1 && in[0] == '.') {
            // dropped
        } else if (n == 2 && in[0] == '.' && in[1] == '.') {
            if (out > p + 1) {
                out--; // the "/" after the previous component
                while (out > p + 1 && out[-1] != '/') {
                    out--;
                }
            }
        } else {
            memmove(out, in, n);
            out += n;
            *out++ = '/';
        }
        in += n;
        if (*in == '/') {
            in++;
        }
    }
    if (out > p + 1) {
        out--; // no trailing "/"
    }
    *out = 0;
}

const char *kel_vfs_abspath(const char *path) {
    const char *base = "";
    if (path[0] != '/') {
        base = KEL_STATE_VM(cwd_path) ? KEL_STATE_VM(cwd_path) : "/";
    }
    size_t blen = strlen(base), plen = strlen(path);
    bool slash = blen > 0 && base[blen - 1] != '/';
    char *out = (char *)m_malloc_without_collect(blen + slash + plen + 1);
    memcpy(out, base, blen);
    if (slash) {
        out[blen] = '/';
    }
    memcpy(out + blen + slash, path, plen + 1);
    if (has_dotdot(out)) {
        normalise(out);
    }
    return out;
}

// ---- Lookup ----------------------------------------------------------------------------

// Length of a mount path without its trailing slashes ("/" keeps its one).
static size_t mount_len(const kel_vfs_mount_t *m) {
    size_t n = m->len;
    while (n > 1 && m->str[n - 1] == '/') {
        n--;
    }
    return n;
}

kel_vfs_mount_t *kel_vfs_lookup_path(const char *path, const char **path_out) {
    // The root and no-mount results leave the whole path in *path_out, so a
    // caller that builds its arguments before it raises reads a real string.
    *path_out = path;
    bool is_abs = false;
    if (*path == '/') {
        path++;
        is_abs = true;
    }
    kel_vfs_mount_t *cur = KEL_STATE_VM(vfs_cur);
    if (!is_abs && cur != KEL_VFS_ROOT && cur != KEL_VFS_NONE) {
        *path_out = path;
        return cur;
    }
    if (*path == 0) {
        return KEL_VFS_ROOT;
    }
    for (kel_vfs_mount_t *m = KEL_STATE_VM(vfs_mount_table); m; m = m->next) {
        size_t n = mount_len(m);
        if (n == 1) {
            *path_out = is_abs ? path - 1 : path;
            return m;
        }
        size_t len = n - 1; // without the leading "/"
        if (strncmp(path, m->str + 1, len) == 0) {
            if (path[len] == '/') {
                *path_out = path + len;
                return m;
            }
            if (path[len] == 0) {
                *path_out = "/";
                return m;
            }
        }
    }
    return KEL_VFS_NONE;
}

// A path resolved against the mount table. `rest` points into `base`, a
// string on the heap (made by kel_vfs_abspath, or a copy with the trailing
// slashes removed). A pointer into the middle of a heap block does not keep
// the block alive, so `base` travels with `rest` and is held across the
// allocation that copies `rest` out (rest_obj): a collection there would
// otherwise free the text being copied.
typedef struct {
    kel_vfs_mount_t *m;
    const char *base;
    const char *rest;
} vfs_path_t;

// Makes p live up to this point (in a register or on the stack, where the
// collector sees it).
static inline void keep_alive(const void *p) {
    __asm__ volatile("" : : "g"(p) : "memory");
}

// Looks up the absolute form of path; `trim` removes trailing slashes first
// (at least one character kept).
static vfs_path_t resolve(const char *path, bool trim) {
    vfs_path_t r;
    const char *abs = kel_vfs_abspath(path);
    size_t n = strlen(abs);
    if (trim && n > 1 && abs[n - 1] == '/') {
        char *t = (char *)m_malloc_without_collect(n + 1);
        memcpy(t, abs, n + 1);
        while (n > 1 && t[n - 1] == '/') {
            t[--n] = 0;
        }
        abs = t;
    }
    r.base = abs;
    r.m = kel_vfs_lookup_path(abs, &r.rest);
    return r;
}

// The rest of a resolved path as a new str (or bytes) object.
static kel_obj_t rest_obj(const vfs_path_t *r, bool as_bytes = false) {
    size_t n = strlen(r->rest);
    kel_obj_t o = as_bytes ? kel_obj_new_bytes((const byte *)r->rest, n) : kel_obj_new_str(r->rest, n);
    keep_alive(r->base);
    return o;
}

static kel_vfs_mount_t *root_mount(void) {
    for (kel_vfs_mount_t *m = KEL_STATE_VM(vfs_mount_table); m; m = m->next) {
        if (mount_len(m) == 1) {
            return m;
        }
    }
    return nullptr;
}

kel_obj_t kel_vfs_proxy_call(kel_vfs_mount_t *vfs, qstr meth_name, size_t n_args, const kel_obj_t *args) {
    if (vfs == KEL_VFS_NONE) {
        kel_raise_OSError(KEL_ENODEV);
    }
    if (vfs == KEL_VFS_ROOT) {
        kel_raise_OSError(KEL_EPERM);
    }
    kel_obj_t frame[2 + 4];
    kel_load_method(vfs->obj, meth_name, frame);
    for (size_t i = 0; i < n_args && i < 4; i++) {
        frame[2 + i] = args[i];
    }
    return kel_call_method_n_kw(n_args, 0, frame);
}

static kel_obj_t str_obj(const char *s) {
    return kel_obj_new_str(s, strlen(s));
}

static kel_obj_t path_call(const vfs_path_t *r, qstr meth) {
    kel_obj_t arg = rest_obj(r);
    return kel_vfs_proxy_call(r->m, meth, 1, &arg);
}

// 1 when a stat tuple's mode says directory, 2 for anything else, 0 for no mode.
static int stat_mode_kind(kel_obj_t st) {
    kel_obj_t *items;
    size_t len;
    kel_obj_get_array(st, &len, &items);
    if (len == 0 || !kel_obj_is_small_int(items[0])) {
        return 0;
    }
    return (kel_obj_small_int_value(items[0]) & 0x4000) ? 1 : 2;
}

// ---- The current directory --------------------------------------------------------------

void kel_vfs_chdir(const char *path) {
    const char *abs = kel_vfs_abspath(path);
    vfs_path_t r = resolve(abs, true);
    if (r.m == KEL_VFS_NONE) {
        kel_raise_OSError(KEL_ENODEV);
    }
    if (r.m == KEL_VFS_ROOT) {
        kel_vfs_mount_t *root = root_mount();
        if (root) {
            kel_obj_t arg = KEL_OBJ_NEW_QSTR(KEL_QSTR__slash_);
            kel_vfs_proxy_call(root, KEL_QSTR_chdir, 1, &arg);
        }
    } else {
        path_call(&r, KEL_QSTR_chdir);
    }
    // Only once the filesystem agreed: a failed chdir changes nothing.
    KEL_STATE_VM(cwd_path) = const_cast<char *>(abs);
    KEL_STATE_VM(vfs_cur) = r.m;
}

kel_obj_t kel_vfs_getcwd(void) {
    return str_obj(KEL_STATE_VM(cwd_path) ? KEL_STATE_VM(cwd_path) : "/");
}

// ---- Listing -------------------------------------------------------------------------------

// An iterator over nothing, for a tree with no root filesystem.
static kel_obj_t empty_iter(void) {
    return kel_getiter(kel_const_empty_tuple, nullptr);
}

kel_obj_t kel_vfs_ilistdir(const char *path, bool as_bytes) {
    vfs_path_t r = resolve(path, true);
    if (r.m == KEL_VFS_ROOT) {
        r.m = root_mount();
        r.rest = "/";
        if (!r.m) {
            return empty_iter();
        }
    }
    kel_obj_t arg = rest_obj(&r, as_bytes);
    return kel_vfs_proxy_call(r.m, KEL_QSTR_ilistdir, 1, &arg);
}

kel_obj_t kel_vfs_listdir(const char *path, bool as_bytes) {
    kel_obj_t it = kel_vfs_ilistdir(path, as_bytes);
    kel_obj_t list = kel_obj_new_list(0, nullptr);
    kel_obj_t entry;
    while ((entry = kel_iternext(it)) != KEL_OBJ_STOP_ITERATION) {
        kel_obj_t *items;
        kel_obj_get_array_fixed_n(entry, 4, &items);
        kel_obj_list_append(list, items[0]);
        background_callback_run_all();
    }
    return list;
}

// ---- Changes ---------------------------------------------------------------------------------

void kel_vfs_mkdir(const char *path) {
    vfs_path_t r = resolve(path, true);
    if (r.m == KEL_VFS_ROOT || (r.m != KEL_VFS_NONE && strcmp(r.rest, "/") == 0)) {
        kel_raise_OSError(KEL_EEXIST);
    }
    path_call(&r, KEL_QSTR_mkdir);
}

void kel_vfs_remove(const char *path) {
    vfs_path_t r = resolve(path, false);
    path_call(&r, KEL_QSTR_remove);
}

void kel_vfs_rmdir(const char *path) {
    vfs_path_t r = resolve(path, true);
    path_call(&r, KEL_QSTR_rmdir);
}

void kel_vfs_rename(const char *old_path, const char *new_path) {
    vfs_path_t a = resolve(old_path, false);
    vfs_path_t b = resolve(new_path, false);
    if (a.m != b.m) {
        kel_raise_OSError(KEL_EPERM);
    }
    kel_obj_t args[2];
    args[0] = rest_obj(&a);
    args[1] = rest_obj(&b);
    kel_vfs_proxy_call(a.m, KEL_QSTR_rename, 2, args);
}

kel_obj_t kel_vfs_stat(const char *path) {
    vfs_path_t r = resolve(path, false);
    if (r.m == KEL_VFS_ROOT) {
        kel_obj_t t[10];
        t[0] = kel_obj_new_small_int(0x4000);
        for (int i = 1; i < 10; i++) {
            t[i] = kel_obj_new_small_int(0);
        }
        return kel_obj_new_tuple(10, t);
    }
    return path_call(&r, KEL_QSTR_stat);
}

kel_obj_t kel_vfs_statvfs(const char *path) {
    vfs_path_t r = resolve(path, false);
    if (r.m == KEL_VFS_ROOT) {
        r.m = root_mount();
        r.rest = "/";
        if (!r.m) {
            kel_obj_t t[10];
            for (int i = 0; i < 9; i++) {
                t[i] = kel_obj_new_small_int(0);
            }
            t[9] = kel_obj_new_small_int(96);
            return kel_obj_new_tuple(10, t);
        }
    }
    return path_call(&r, KEL_QSTR_statvfs);
}

void kel_vfs_utime(const char *path, kel_obj_t times) {
    vfs_path_t r = resolve(path, false);
    kel_obj_t args[2] = {rest_obj(&r), times};
    kel_vfs_proxy_call(r.m, KEL_QSTR_utime, 2, args);
}

void kel_vfs_sync(void) {
    for (kel_vfs_mount_t *m = KEL_STATE_VM(vfs_mount_table); m; m = m->next) {
        if (kel_obj_is_type(m->obj, &kel_type_vfs_fat)) {
            fs_user_mount_t *vfs = (fs_user_mount_t *)KEL_OBJ_TO_PTR(m->obj);
            kel_vfs_fat_lock(vfs);
            DRESULT r = disk_ioctl(vfs, CTRL_SYNC, nullptr);
            kel_vfs_fat_unlock(vfs);
            kel_vfs_fat_check(vfs, r == RES_OK ? FR_OK : FR_DISK_ERR);
        }
    }
}

// ---- open ---------------------------------------------------------------------------------------

kel_obj_t kel_vfs_open(size_t n_args, const kel_obj_t *args, kel_map_t *kw_args) {
    static const kel_arg_t allowed[] = {
        {KEL_QSTR_file, KEL_ARG_OBJ | KEL_ARG_REQUIRED, {.u_obj = KEL_OBJ_NULL}},
        {KEL_QSTR_mode, KEL_ARG_OBJ, {.u_rom_obj = KEL_ROM_QSTR(KEL_QSTR_r)}},
        {KEL_QSTR_buffering, KEL_ARG_INT, {.u_int = -1}},
        {KEL_QSTR_encoding, KEL_ARG_OBJ, {.u_rom_obj = KEL_ROM_NONE}},
    };
    kel_arg_val_t vals[4];
    kel_arg_parse_all(n_args, args, kw_args, 4, allowed, vals);
    kel_obj_t file = vals[0].u_obj, mode = vals[1].u_obj;
    const char *path = kel_vfs_path_arg(file, KEL_QSTR_file);
    kel_arg_validate_type_string(mode, KEL_QSTR_mode);
    // A relative name with ".." must leave the current mount the way os
    // calls do ("../x" from a mount point names a file on the volume above),
    // so such a name is made absolute first.
    if (path[0] != '/' && has_dotdot_component(path)) {
        path = kel_vfs_abspath(path);
    }
    vfs_path_t r;
    r.base = path;
    r.m = kel_vfs_lookup_path(path, &r.rest);
    if (r.m != KEL_VFS_ROOT && r.m != KEL_VFS_NONE && kel_obj_is_type(r.m->obj, &kel_type_vfs_fat)) {
        return kel_vfs_fat_file_open((fs_user_mount_t *)KEL_OBJ_TO_PTR(r.m->obj), rest_obj(&r), mode);
    }
    kel_obj_t call_args[2] = {rest_obj(&r), mode};
    return kel_vfs_proxy_call(r.m, KEL_QSTR_open, 2, call_args);
}
KEL_DEFINE_CONST_FUN_OBJ_KW(kel_builtin_open_obj, 0, kel_vfs_open);

// ---- Mounting -------------------------------------------------------------------------------------

// The record whose path is exactly abs (trailing slashes aside), or null.
static kel_vfs_mount_t **find_exact(const char *abs) {
    size_t n = strlen(abs);
    while (n > 1 && abs[n - 1] == '/') {
        n--;
    }
    for (kel_vfs_mount_t **pm = &KEL_STATE_VM(vfs_mount_table); *pm; pm = &(*pm)->next) {
        if (mount_len(*pm) == n && strncmp((*pm)->str, abs, n) == 0) {
            return pm;
        }
    }
    return nullptr;
}

// os.stat of path, or NULL when it raised.
static kel_obj_t stat_or_null(const char *path) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        kel_obj_t st = kel_vfs_stat(path);
        nlr_pop();
        return st;
    }
    return KEL_OBJ_NULL;
}

void kel_vfs_mount(kel_obj_t vfs_obj, const char *path, bool readonly) {
    const char *abs = kel_vfs_abspath(path);
    size_t n = strlen(abs);
    while (n > 1 && abs[n - 1] == '/') {
        n--; // "/sd/" is the mount point "/sd"
    }
    char *mpath = (char *)m_malloc(n + 1);
    memcpy(mpath, abs, n);
    mpath[n] = 0;
    kel_vfs_mount_t *rec = (kel_vfs_mount_t *)m_malloc(sizeof(kel_vfs_mount_t));
    rec->str = mpath;
    rec->len = n;
    rec->obj = vfs_obj;
    rec->next = nullptr;
    bool is_root = n == 1;
    if (!is_root) {
        kel_obj_t st = stat_or_null(mpath);
        if (st == KEL_OBJ_NULL || stat_mode_kind(st) != 1) {
            kel_raise_RuntimeError(KEL_ERROR_TEXT("Mount point directory missing"));
        }
    }
    // Only where nothing but the root filesystem owns the path. A lookup of
    // "/" itself answers the root result, so a second "/" mount is found by
    // looking for the first.
    const char *rest;
    kel_vfs_mount_t *existing = kel_vfs_lookup_path(mpath, &rest);
    if (is_root ? root_mount() != nullptr
                : existing != KEL_VFS_NONE && existing != KEL_VFS_ROOT && mount_len(existing) != 1) {
        kel_raise_OSError(KEL_EPERM);
    }
    kel_obj_t args[2] = {KEL_OBJ_NEW_BOOL(readonly), kel_const_false};
    kel_obj_t frame[4];
    kel_load_method(vfs_obj, KEL_QSTR_mount, frame);
    frame[2] = args[0];
    frame[3] = args[1];
    kel_call_method_n_kw(2, 0, frame);
    if (kel_obj_is_type(vfs_obj, &kel_type_vfs_fat)) {
        fs_user_mount_t *vfs = (fs_user_mount_t *)KEL_OBJ_TO_PTR(vfs_obj);
        if (readonly) {
            vfs->blockdev.flags |= BDEV_HOST_MAY_WRITE;
        } else {
            vfs->blockdev.flags &= (uint16_t)~BDEV_HOST_MAY_WRITE;
        }
        vfs->blockdev.flags |= BDEV_GUARD_CONCURRENT;
    }
    rec->next = KEL_STATE_VM(vfs_mount_table);
    KEL_STATE_VM(vfs_mount_table) = rec;
}

// A record outside the heap (the internal drive's) that Python unmounted. It
// belongs to the firmware, not to the run: teardown puts it back.
static kel_vfs_mount_t *detached_static_mount;

static void unlink_mount(kel_vfs_mount_t **pm) {
    kel_vfs_mount_t *m = *pm;
    *pm = m->next;
    if (!gc_ptr_on_heap(m)) {
        detached_static_mount = m;
    }
    if (KEL_STATE_VM(vfs_cur) == m) {
        KEL_STATE_VM(vfs_cur) = nullptr;
    }
    kel_obj_t frame[2];
    kel_load_method_maybe(m->obj, KEL_QSTR_umount, frame);
    if (frame[0] != KEL_OBJ_NULL) {
        kel_call_method_n_kw(0, 0, frame);
    }
}

void kel_vfs_umount(kel_obj_t mnt_in) {
    kel_vfs_mount_t **pm = nullptr;
    if (kel_obj_is_str(mnt_in)) {
        pm = find_exact(kel_vfs_abspath(kel_vfs_path_arg(mnt_in, KEL_QSTR_mount)));
    } else {
        for (kel_vfs_mount_t **p = &KEL_STATE_VM(vfs_mount_table); *p; p = &(*p)->next) {
            if ((*p)->obj == mnt_in) {
                pm = p;
                break;
            }
        }
    }
    if (!pm) {
        kel_raise_OSError(KEL_EINVAL);
    }
    unlink_mount(pm);
}

// Unmounts the record at *pm; when the filesystem's umount raises, the
// record is gone all the same (the exception is dropped: teardown goes on).
static void unlink_mount_protected(kel_vfs_mount_t **pm) {
    kel_vfs_mount_t *m = *pm;
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        unlink_mount(pm);
        nlr_pop();
    } else if (*pm == m) {
        *pm = m->next;
    }
}

void kel_vfs_umount_heap_mounts(void) {
    for (;;) {
        kel_vfs_mount_t **pm = &KEL_STATE_VM(vfs_mount_table);
        while (*pm && !gc_ptr_on_heap(*pm)) {
            pm = &(*pm)->next;
        }
        if (!*pm) {
            break;
        }
        unlink_mount_protected(pm);
    }
    kel_vfs_mount_t **tail = &KEL_STATE_VM(vfs_mount_table);
    while (*tail && *tail != detached_static_mount) {
        tail = &(*tail)->next;
    }
    if (detached_static_mount && !*tail) {
        detached_static_mount->next = nullptr;
        *tail = detached_static_mount; // it goes back last, where start-up put it
    }
    detached_static_mount = nullptr;
    kel_vfs_mount_t *last = KEL_STATE_VM(vfs_mount_table);
    while (last && last->next) {
        last = last->next;
    }
    KEL_STATE_VM(vfs_cur) = last;
}

kel_obj_t kel_vfs_getmount(const char *path) {
    kel_vfs_mount_t **pm = find_exact(kel_vfs_abspath(path));
    if (!pm) {
        kel_raise_OSError(KEL_EINVAL);
    }
    return (*pm)->obj;
}
