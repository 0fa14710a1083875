// Block devices under FAT volumes: native function tables (the internal
// drive, the SD-card driver) or Python objects with readblocks/writeblocks
// and ioctl (or the older sync/count pair).
//
// Python calls run under their own exception handler: the FAT library is
// somewhere up the stack and must not be unwound. A raised exception is
// parked in *pending and the call reports an I/O error; the VfsFat method
// that called the library raises it once the library has returned.
#include <cerrno>
#include <cstring>

#include "extmod/vfs_fat.h"
#include "py/nlr.h"
#include "py/objarray.h"
#include "py/objstr.h"
#include "py/runtime.h"

static int native_read(kel_vfs_blockdev_t *bdev, uint32_t block, uint32_t n, uint8_t *buf) {
    kel_vfs_native_read_t f = (kel_vfs_native_read_t)bdev->readblocks[2];
    return f(bdev->readblocks[1], buf, block, n);
}

static int native_write(kel_vfs_blockdev_t *bdev, uint32_t block, uint32_t n, const uint8_t *buf) {
    kel_vfs_native_write_t f = (kel_vfs_native_write_t)bdev->writeblocks[2];
    return f(bdev->writeblocks[1], buf, block, n);
}

void kel_vfs_blockdev_init(kel_vfs_blockdev_t *bdev, kel_obj_t bdev_obj) {
    kel_load_method(bdev_obj, KEL_QSTR_readblocks, bdev->readblocks);
    kel_load_method_maybe(bdev_obj, KEL_QSTR_writeblocks, bdev->writeblocks);
    kel_load_method_maybe(bdev_obj, KEL_QSTR_ioctl, bdev->u.ioctl);
    if (bdev->u.ioctl[0] != KEL_OBJ_NULL) {
        bdev->flags |= BDEV_HAS_IOCTL;
    } else {
        kel_load_method_maybe(bdev_obj, KEL_QSTR_sync, bdev->u.old.sync);
        kel_load_method(bdev_obj, KEL_QSTR_count, bdev->u.old.count);
    }
}

// Calls frame (method, self, args...) under a handler. NULL when it raised.
static kel_obj_t protected_call(kel_obj_t *frame, size_t n_args, kel_obj_t *pending) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        kel_obj_t ret = kel_call_method_n_kw(n_args, 0, frame);
        nlr_pop();
        return ret;
    }
    if (*pending == KEL_OBJ_NULL) {
        *pending = (kel_obj_t)nlr.ret_val;
    }
    return KEL_OBJ_NULL;
}

// What a readblocks/writeblocks answer means: None or True fine, False an
// I/O error, an integer <= 0 itself, anything else a bad answer.
static int block_result(kel_obj_t ret) {
    if (ret == kel_const_none || ret == kel_const_true) {
        return 0;
    }
    if (ret == kel_const_false) {
        return -EIO;
    }
    kel_int_t v;
    if (kel_obj_is_small_int(ret)) {
        v = kel_obj_small_int_value(ret);
        return v <= 0 ? (int)v : -EINVAL;
    }
    return -EINVAL;
}

// Python devices see the transfer as a bytearray over the FAT library's buffer.
static int python_transfer(kel_obj_t *frame, uint32_t block, uint32_t n, size_t block_size, void *buf,
                           kel_obj_t *pending) {
    size_t len = (size_t)n * block_size;
    nlr_buf_t nlr;
    if (nlr_push(&nlr) != 0) {
        if (*pending == KEL_OBJ_NULL) {
            *pending = (kel_obj_t)nlr.ret_val;
        }
        return -EIO;
    }
    frame[2] = kel_obj_new_int_from_uint(block);
    frame[3] = kel_obj_new_bytearray_by_ref(len, buf);
    nlr_pop();
    kel_obj_array_t *view = (kel_obj_array_t *)KEL_OBJ_TO_PTR(frame[3]);
    kel_obj_t ret = protected_call(frame, 2, pending);
    // A device that resized the bytearray left the library's buffer behind
    // (a short read would pass for a sector). And the view must not outlive
    // the call: a device that kept it would write into the library's memory
    // later, so it is emptied.
    bool intact = (view->typecode & KEL_OBJ_ARRAY_FLAG) && view->items == buf && view->len == len;
    view->len = 0;
    view->free = 0;
    view->items = nullptr;
    frame[2] = frame[3] = KEL_OBJ_NULL;
    if (ret == KEL_OBJ_NULL) {
        return -EIO;
    }
    return intact ? block_result(ret) : -EIO;
}

int kel_vfs_blockdev_read(kel_vfs_blockdev_t *bdev, uint32_t block, uint32_t n, uint8_t *buf,
                          kel_obj_t *pending) {
    if (bdev->flags & BDEV_NATIVE_CALLS) {
        return native_read(bdev, block, n, buf);
    }
    return python_transfer(bdev->readblocks, block, n, bdev->block_size, buf, pending);
}

int kel_vfs_blockdev_write(kel_vfs_blockdev_t *bdev, uint32_t block, uint32_t n, const uint8_t *buf,
                           kel_obj_t *pending) {
    if (bdev->writeblocks[0] == KEL_OBJ_NULL && !(bdev->flags & BDEV_NATIVE_CALLS)) {
        return -EROFS;
    }
    if (bdev->flags & BDEV_NATIVE_CALLS) {
        if (bdev->writeblocks[2] == KEL_OBJ_NULL) {
            return -EROFS;
        }
        return native_write(bdev, block, n, buf);
    }
    return python_transfer(bdev->writeblocks, block, n, bdev->block_size, (void *)buf, pending);
}

kel_obj_t kel_vfs_blockdev_ioctl(kel_vfs_blockdev_t *bdev, uint32_t op, uint32_t arg, kel_obj_t *pending) {
    if (bdev->flags & BDEV_NATIVE_CALLS) {
        kel_vfs_native_ioctl_t f = (kel_vfs_native_ioctl_t)bdev->u.ioctl[2];
        uint32_t out = 0;
        if (!f(bdev->u.ioctl[1], op, arg, &out) || out > 0x3FFFFFFF) {
            return kel_const_none;
        }
        return kel_obj_new_small_int(out);
    }
    if (bdev->flags & BDEV_HAS_IOCTL) {
        kel_obj_t frame[4] = {bdev->u.ioctl[0], bdev->u.ioctl[1], kel_obj_new_small_int(op),
                              kel_obj_new_small_int(arg & 0x3FFFFFFF)};
        return protected_call(frame, 2, pending);
    }
    if (op == KEL_BLOCKDEV_IOCTL_SYNC && bdev->u.old.sync[0] != KEL_OBJ_NULL) {
        kel_obj_t frame[2] = {bdev->u.old.sync[0], bdev->u.old.sync[1]};
        return protected_call(frame, 0, pending);
    }
    if (op == KEL_BLOCKDEV_IOCTL_BLOCK_COUNT) {
        kel_obj_t frame[2] = {bdev->u.old.count[0], bdev->u.old.count[1]};
        return protected_call(frame, 0, pending);
    }
    return kel_const_none;
}
