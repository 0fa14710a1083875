// Directories of the FAT library: walking entries, long names, short-name
// generation, and resolving paths.
//
// A long name is a run of entries in descending order (the first carries LLEF
// and the count) followed by its short entry; every part carries the short
// name's checksum. A run that breaks any rule (ordinal, checksum, type or
// cluster field, length) is ignored and the short name stands alone, which is
// also what other systems do with orphaned long names.
//
// Walks are bounded: a directory never exceeds MAX_DIR bytes, and fat_next()
// rejects every cluster outside the volume.
#include <string.h>

#include "lib/fatfs/ff_private.h"

// Where the 13 UTF-16 characters sit in a long-name entry.
static const BYTE lfn_ofs[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
#define LFN_CHARS 13
#define MAX_LFN_ENTRIES 20
#define NO_LFN 0xFFFFFFFFu

// Positions dp at byte offset `ofs` of its directory.
FRESULT fat_dir_sdi(FF_DIR *dp, DWORD ofs) {
    FATFS *fs = dp->obj.fs;
    if (ofs >= MAX_DIR || ofs % SZDIRE) {
        return FR_INT_ERR;
    }
    dp->dptr = ofs;
    DWORD clst = dp->obj.sclust;
    if (clst == 0 && fs->fs_type == FS_FAT32) {
        clst = fs->dirbase;
    }
    if (clst == 0) { // the fixed root of FAT12/16
        if (ofs / SZDIRE >= fs->n_rootdir) {
            return FR_INT_ERR;
        }
        dp->clust = 0;
        dp->sect = fs->dirbase + ofs / SS;
        return FR_OK;
    }
    DWORD csz = (DWORD)fs->csize * SS;
    for (DWORD n = ofs / csz; n > 0; n--) {
        DWORD next;
        FRESULT res = fat_next(fs, clst, &next);
        if (res != FR_OK) {
            return res;
        }
        if (next == FAT_EOC) {
            return FR_INT_ERR;
        }
        clst = next;
    }
    LBA_t sect = fat_clust2sect(fs, clst);
    if (sect == 0) {
        return FR_INT_ERR;
    }
    dp->clust = clst;
    dp->sect = sect + (ofs % csz) / SS;
    return FR_OK;
}

// Moves to the next entry. At the end: FR_NO_FILE, or with `stretch` a new
// zeroed cluster is appended (FR_DENIED when the volume is full).
FRESULT fat_dir_next(FF_DIR *dp, int stretch) {
    FATFS *fs = dp->obj.fs;
    if (dp->sect == 0) {
        return FR_NO_FILE;
    }
    DWORD ofs = dp->dptr + SZDIRE;
    if (ofs >= MAX_DIR) {
        dp->sect = 0;
        return FR_NO_FILE;
    }
    if (ofs % SS == 0) {
        if (dp->clust == 0) {
            if (ofs / SZDIRE >= fs->n_rootdir) {
                dp->sect = 0;
                return FR_NO_FILE;
            }
            dp->sect++;
        } else if ((ofs / SS) % fs->csize != 0) {
            dp->sect++;
        } else {
            DWORD next;
            FRESULT res = fat_next(fs, dp->clust, &next);
            if (res != FR_OK) {
                return res;
            }
            if (next == FAT_EOC) {
                if (!stretch) {
                    dp->sect = 0;
                    return FR_NO_FILE;
                }
                if ((res = fat_create_chain(fs, dp->clust, &next)) != FR_OK) {
                    return res;
                }
                if (next == 0) {
                    return FR_DENIED;
                }
                if ((res = fat_zero_cluster(fs, next)) != FR_OK) {
                    return res;
                }
            }
            dp->clust = next;
            dp->sect = fat_clust2sect(fs, next);
        }
    }
    dp->dptr = ofs;
    return FR_OK;
}

// Loads the current entry's sector and points *ent at the entry.
FRESULT fat_dir_load(FF_DIR *dp, BYTE **ent) {
    if (dp->sect == 0) {
        return FR_INT_ERR;
    }
    FRESULT res = fat_move_window(dp->obj.fs, dp->sect);
    if (res == FR_OK) {
        *ent = dp->obj.fs->win + dp->dptr % SS;
    }
    return res;
}

// Finds n consecutive free entries, growing the directory if needed; dp ends
// on the last of them.
FRESULT fat_dir_alloc(FF_DIR *dp, UINT n) {
    FRESULT res = fat_dir_sdi(dp, 0);
    UINT run = 0;
    while (res == FR_OK) {
        BYTE *ent;
        if ((res = fat_dir_load(dp, &ent)) != FR_OK) {
            break;
        }
        if (ent[DIR_Name] == DDEM || ent[DIR_Name] == 0) {
            if (++run == n) {
                return FR_OK;
            }
        } else {
            run = 0;
        }
        res = fat_dir_next(dp, 1);
    }
    return res == FR_NO_FILE ? FR_DENIED : res;
}

static BYTE sfn_sum(const BYTE *name) {
    BYTE sum = 0;
    for (UINT i = 0; i < 11; i++) {
        sum = (BYTE)(((sum & 1) << 7) + (sum >> 1) + name[i]);
    }
    return sum;
}

// Progress through a run of long-name entries.
typedef struct {
    BYTE active;   // a run is in progress
    BYTE ord;      // ordinal of the last entry taken
    BYTE sum;      // checksum the run carries
    BYTE match;    // (matching) every character so far equals the query
    UINT len;      // name length, from the run's first entry
    DWORD blk_ofs; // offset of the run's first entry
} lfn_run_t;

// Takes one long-name entry into the run. With `query` the characters are
// compared with it (case-insensitively); otherwise they are stored in `buf`.
static void lfn_take(lfn_run_t *r, const BYTE *ent, DWORD dptr, WCHAR *buf, const WCHAR *query,
                     UINT qlen) {
    BYTE n = ent[LDIR_Ord] & 0x3F;
    if (ent[LDIR_Type] != 0 || fat_ld16(ent + DIR_FstClusLO) != 0 || n < 1 || n > MAX_LFN_ENTRIES) {
        r->active = 0;
        return;
    }
    if (ent[LDIR_Ord] & LLEF) {
        UINT len = n * LFN_CHARS;
        for (UINT k = 0; k < LFN_CHARS; k++) {
            if (fat_ld16(ent + lfn_ofs[k]) == 0) {
                len = (n - 1) * LFN_CHARS + k;
                break;
            }
        }
        if (len > FF_MAX_LFN || len <= (UINT)(n - 1) * LFN_CHARS) {
            r->active = 0;
            return;
        }
        r->active = 1;
        r->sum = ent[LDIR_Chksum];
        r->len = len;
        r->blk_ofs = dptr;
        r->match = !query || len == qlen;
    } else if (!r->active || n != r->ord - 1 || ent[LDIR_Chksum] != r->sum) {
        r->active = 0;
        return;
    }
    r->ord = n;
    for (UINT k = 0; k < LFN_CHARS; k++) {
        UINT idx = (n - 1) * LFN_CHARS + k;
        if (idx >= r->len) {
            break;
        }
        WCHAR wc = fat_ld16(ent + lfn_ofs[k]);
        if (wc == 0) {
            r->active = 0;
            return;
        }
        if (!query) {
            buf[idx] = wc;
        } else if (r->match && fat_wtoupper(wc) != fat_wtoupper(query[idx])) {
            r->match = 0;
        }
    }
}

// True when the run just ended belongs to the short entry `ent`.
static int lfn_complete(const lfn_run_t *r, const BYTE *ent) {
    return r->active && r->ord == 1 && r->sum == sfn_sum(ent);
}

static int is_dot_entry(const BYTE *ent) {
    return ent[0] == '.' && (ent[1] == ' ' || (ent[1] == '.' && ent[2] == ' '));
}

// Short name of an entry as UTF-16 ("NAME.EXT"); returns its length.
static UINT sfn_to_utf16(const BYTE *ent, int use_case, WCHAR *out) {
    UINT n = 0;
    BYTE nt = use_case ? ent[DIR_NTres] : 0;
    for (UINT i = 0; i < 11; i++) {
        BYTE c = ent[i];
        if (c == ' ') {
            continue;
        }
        if (i == 0 && c == RDDEM) {
            c = DDEM;
        }
        if (i == 8) {
            out[n++] = '.';
        }
        WCHAR w = fat_oem2uni(c);
        if (c >= 'A' && c <= 'Z' && (nt & (i < 8 ? NS_BODY : NS_EXT))) {
            w += 0x20;
        }
        out[n++] = w;
    }
    // A '.' was added before a non-blank extension only: an extension of
    // blanks never reaches i == 8 with a character.
    out[n] = 0;
    return n;
}

void fat_sfn_to_utf8(const BYTE *ent, int use_case, TCHAR *out) {
    WCHAR w[13];
    sfn_to_utf16(ent, use_case, w);
    fat_utf16_to_utf8(w, out, FF_SFN_BUF);
}

static int sfn_matches(const BYTE *ent, const WCHAR *query, UINT qlen) {
    WCHAR w[13];
    UINT n = sfn_to_utf16(ent, 0, w);
    if (n != qlen) {
        return 0;
    }
    for (UINT i = 0; i < n; i++) {
        if (fat_wtoupper(w[i]) != fat_wtoupper(query[i])) {
            return 0;
        }
    }
    return 1;
}

static UINT wlen(const WCHAR *s) {
    UINT n = 0;
    while (s[n]) {
        n++;
    }
    return n;
}

// Reads on to the next live entry at or after dp: a volume label when `vol`,
// else a file or directory other than the dot entries. Its long name (if it
// has a valid one) goes to fs->lfnbuf and dp->blk_ofs; FR_NO_FILE at the end.
FRESULT fat_dir_read(FF_DIR *dp, int vol) {
    FATFS *fs = dp->obj.fs;
    lfn_run_t run = {0, 0, 0, 0, 0, 0};
    FRESULT res = FR_OK;
    while (dp->sect) {
        BYTE *ent;
        if ((res = fat_dir_load(dp, &ent)) != FR_OK) {
            return res;
        }
        BYTE c = ent[DIR_Name], attr = ent[DIR_Attr] & AM_MASK;
        if (c == 0) {
            dp->sect = 0;
            return FR_NO_FILE;
        }
        if (c == DDEM) {
            run.active = 0;
        } else if (attr == AM_LFN) {
            if (!vol) {
                lfn_take(&run, ent, dp->dptr, fs->lfnbuf, 0, 0);
            }
        } else if (vol ? (attr & ~AM_ARC) == AM_VOL : !(attr & AM_VOL) && !is_dot_entry(ent)) {
            if (!vol && lfn_complete(&run, ent)) {
                fs->lfnbuf[run.len] = 0;
                dp->blk_ofs = run.blk_ofs;
            } else {
                fs->lfnbuf[0] = 0;
                dp->blk_ofs = NO_LFN;
            }
            return FR_OK;
        } else {
            run.active = 0;
        }
        res = fat_dir_next(dp, 0);
        if (res != FR_OK) {
            return res;
        }
    }
    return FR_NO_FILE;
}

int fat_dir_has_lfn(const FF_DIR *dp) { return dp->blk_ofs != NO_LFN; }

// Finds the entry named by fs->lfnbuf (long or short name, any case).
FRESULT fat_dir_find(FF_DIR *dp) {
    FATFS *fs = dp->obj.fs;
    const WCHAR *query = fs->lfnbuf;
    UINT qlen = wlen(query);
    lfn_run_t run = {0, 0, 0, 0, 0, 0};
    FRESULT res = fat_dir_sdi(dp, 0);
    while (res == FR_OK) {
        BYTE *ent;
        if ((res = fat_dir_load(dp, &ent)) != FR_OK) {
            return res;
        }
        BYTE c = ent[DIR_Name], attr = ent[DIR_Attr] & AM_MASK;
        if (c == 0) {
            return FR_NO_FILE;
        }
        if (c == DDEM) {
            run.active = 0;
        } else if (attr == AM_LFN) {
            lfn_take(&run, ent, dp->dptr, 0, query, qlen);
        } else if (!(attr & AM_VOL) && !is_dot_entry(ent)) {
            int has_lfn = lfn_complete(&run, ent);
            if ((has_lfn && run.match) || sfn_matches(ent, query, qlen)) {
                dp->blk_ofs = has_lfn ? run.blk_ofs : NO_LFN;
                return FR_OK;
            }
            run.active = 0;
        } else {
            run.active = 0;
        }
        res = fat_dir_next(dp, 0);
    }
    return res;
}

// Finds the short entry whose stored 11-byte name is `name`.
static FRESULT find_sfn(FF_DIR *dp, const BYTE *name) {
    FRESULT res = fat_dir_sdi(dp, 0);
    while (res == FR_OK) {
        BYTE *ent;
        if ((res = fat_dir_load(dp, &ent)) != FR_OK) {
            return res;
        }
        if (ent[DIR_Name] == 0) {
            return FR_NO_FILE;
        }
        if (ent[DIR_Name] != DDEM && (ent[DIR_Attr] & AM_MASK) != AM_LFN && memcmp(ent, name, 11) == 0) {
            return FR_OK;
        }
        res = fat_dir_next(dp, 0);
    }
    return res;
}

// Short-name candidate `seq` (1, 2, ...): the base with a ~N tail. Beyond 4 the
// tail also mixes in a hash of the long name, so crowded directories do not
// need thousands of probes.
static void numbered_sfn(BYTE *dst, const BYTE *base, const WCHAR *lfn, UINT seq) {
    memcpy(dst, base, 11);
    DWORD v = seq;
    UINT radix = 10;
    if (seq > 4) {
        DWORD h = 0;
        for (UINT i = 0; lfn[i]; i++) {
            h = (h * 31 + lfn[i]) & 0xFFFFF;
        }
        v = (h + seq * 0x9E37) & 0xFFFFF;
        radix = 16;
    }
    BYTE tail[8];
    UINT t = 8;
    do {
        BYTE d = (BYTE)(v % radix);
        tail[--t] = (BYTE)(d < 10 ? '0' + d : 'A' + d - 10);
        v /= radix;
    } while (v && t > 1);
    tail[--t] = '~';
    UINT tlen = 8 - t, keep = 0;
    while (keep < 8 - tlen && base[keep] != ' ') {
        keep++;
    }
    memcpy(dst + keep, tail + t, tlen);
    for (UINT i = keep + tlen; i < 8; i++) {
        dst[i] = ' ';
    }
}

// Picks a short name not yet used in the directory (dp->fn on return).
static FRESULT unique_sfn(FF_DIR *dp, const WCHAR *lfn) {
    BYTE base[11], cand[11];
    memcpy(base, dp->fn, 11);
    for (UINT seq = 0; seq <= 100; seq++) {
        if (seq == 0 && (dp->fn[NSFLAG] & NS_LOSS)) {
            continue;
        }
        if (seq == 0) {
            memcpy(cand, base, 11);
        } else {
            numbered_sfn(cand, base, lfn, seq);
        }
        FRESULT res = find_sfn(dp, cand);
        if (res == FR_NO_FILE) {
            memcpy(dp->fn, cand, 11);
            if (seq) {
                dp->fn[NSFLAG] |= NS_LFN; // the real name lives in the long name only
            }
            return FR_OK;
        }
        if (res != FR_OK) {
            return res;
        }
    }
    return FR_DENIED;
}

static void put_lfn(const WCHAR *lfn, UINT len, BYTE *ent, BYTE ord, BYTE sum, int last) {
    memset(ent, 0, SZDIRE);
    ent[LDIR_Ord] = (BYTE)(ord | (last ? LLEF : 0));
    ent[DIR_Attr] = AM_LFN;
    ent[LDIR_Chksum] = sum;
    for (UINT k = 0; k < LFN_CHARS; k++) {
        UINT idx = (ord - 1) * LFN_CHARS + k;
        WCHAR wc = idx < len ? lfn[idx] : idx == len ? 0 : 0xFFFF;
        fat_st16(ent + lfn_ofs[k], wc);
    }
}

// Creates the entries for the name in fs->lfnbuf/dp->fn (not yet present).
// dp ends on the new short entry, which is zero apart from name and case bits.
FRESULT fat_dir_register(FF_DIR *dp) {
    FATFS *fs = dp->obj.fs;
    const WCHAR *lfn = fs->lfnbuf;
    if (dp->fn[NSFLAG] & (NS_DOT | NS_NONAME)) {
        return FR_INVALID_NAME;
    }
    FRESULT res = unique_sfn(dp, lfn);
    if (res != FR_OK) {
        return res;
    }
    UINT len = wlen(lfn);
    BYTE flags = dp->fn[NSFLAG];
    UINT nent = (flags & NS_LFN) ? (len + LFN_CHARS - 1) / LFN_CHARS + 1 : 1;
    if ((res = fat_dir_alloc(dp, nent)) != FR_OK) {
        return res;
    }
    BYTE *ent;
    if (nent > 1) {
        BYTE sum = sfn_sum(dp->fn);
        DWORD blk = dp->dptr - (nent - 1) * SZDIRE;
        if ((res = fat_dir_sdi(dp, blk)) != FR_OK) {
            return res;
        }
        for (UINT ord = nent - 1; ord >= 1; ord--) {
            if ((res = fat_dir_load(dp, &ent)) != FR_OK) {
                return res;
            }
            put_lfn(lfn, len, ent, (BYTE)ord, sum, ord == nent - 1);
            fs->wflag = 1;
            if ((res = fat_dir_next(dp, 0)) != FR_OK) {
                return res;
            }
        }
        dp->blk_ofs = blk;
    } else {
        dp->blk_ofs = NO_LFN;
    }
    if ((res = fat_dir_load(dp, &ent)) != FR_OK) {
        return res;
    }
    memset(ent, 0, SZDIRE);
    memcpy(ent + DIR_Name, dp->fn, 11);
    ent[DIR_NTres] = (flags & NS_LFN) ? 0 : (BYTE)(flags & (NS_BODY | NS_EXT));
    fs->wflag = 1;
    return FR_OK;
}

// Marks the entry at dp and its long-name run deleted.
FRESULT fat_dir_remove(FF_DIR *dp) {
    DWORD last = dp->dptr;
    DWORD first = dp->blk_ofs != NO_LFN && dp->blk_ofs < last ? dp->blk_ofs : last;
    FRESULT res = fat_dir_sdi(dp, first);
    while (res == FR_OK) {
        BYTE *ent;
        if ((res = fat_dir_load(dp, &ent)) != FR_OK) {
            break;
        }
        ent[DIR_Name] = DDEM;
        dp->obj.fs->wflag = 1;
        if (dp->dptr >= last) {
            break;
        }
        res = fat_dir_next(dp, 0);
    }
    return res == FR_NO_FILE ? FR_INT_ERR : res;
}

// Builds the 8.3 name for `lfn` in fn[0..10] and returns the name status bits.
static BYTE make_sfn(BYTE *fn, const WCHAR *lfn, UINT len) {
    memset(fn, ' ', 11);
    BYTE flags = 0, cases = 0; // cases: 1 body lower, 2 body upper, 4 ext lower, 8 ext upper
    UINT si = 0;
    while (si < len && (lfn[si] == ' ' || lfn[si] == '.')) {
        si++;
    }
    if (si) {
        flags |= NS_LOSS;
    }
    UINT dot = len;
    for (UINT k = si; k < len; k++) {
        if (lfn[k] == '.') {
            dot = k;
        }
    }
    UINT i = 0, limit = 8;
    int ext = 0;
    for (UINT k = si; k < len; k++) {
        WCHAR w = lfn[k];
        if (k == dot) {
            ext = 1, i = 8, limit = 11;
            continue;
        }
        if (w == ' ' || w == '.' || i >= limit) {
            flags |= NS_LOSS;
            continue;
        }
        BYTE c = (BYTE)w;
        if (w >= 0x80 || strchr("+,;=[]", c)) {
            c = '_';
            flags |= NS_LOSS;
        } else if (c >= 'a' && c <= 'z') {
            c -= 0x20;
            cases |= ext ? 4 : 1;
        } else if (c >= 'A' && c <= 'Z') {
            cases |= ext ? 8 : 2;
        }
        fn[i++] = c;
    }
    if (fn[0] == ' ') {
        fn[0] = '_';
        flags |= NS_LOSS;
    }
    if (flags & NS_LOSS) {
        return NS_LFN | NS_LOSS;
    }
    if ((cases & 3) == 3 || (cases & 12) == 12) {
        return NS_LFN;
    }
    return (BYTE)(((cases & 1) ? NS_BODY : 0) | ((cases & 4) ? NS_EXT : 0));
}

static int invalid_char(long cp) {
    return cp < 0x20 || cp == 0x7F || (cp < 0x80 && strchr("\"*:<>?|", (int)cp));
}

// Parses one path segment into fs->lfnbuf and dp->fn, advancing *path past it
// and the separators after it.
static FRESULT create_name(FF_DIR *dp, const TCHAR **path) {
    WCHAR *lfn = dp->obj.fs->lfnbuf;
    const TCHAR *p = *path;
    UINT di = 0;
    while (*p && *p != '/' && *p != '\\') {
        long cp = fat_utf8_decode(&p);
        if (cp < 0 || invalid_char(cp)) {
            return FR_INVALID_NAME;
        }
        if (di + (cp >= 0x10000 ? 2 : 1) > FF_MAX_LFN) {
            return FR_INVALID_NAME;
        }
        if (cp >= 0x10000) {
            lfn[di++] = (WCHAR)(0xD800 + ((cp - 0x10000) >> 10));
            lfn[di++] = (WCHAR)(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            lfn[di++] = (WCHAR)cp;
        }
    }
    while (*p == '/' || *p == '\\') {
        p++;
    }
    *path = p;
    BYTE last = *p ? 0 : NS_LAST;
    if ((di == 1 && lfn[0] == '.') || (di == 2 && lfn[0] == '.' && lfn[1] == '.')) {
        lfn[di] = 0;
        memset(dp->fn, ' ', 11);
        memset(dp->fn, '.', di);
        dp->fn[NSFLAG] = NS_DOT | last;
        return FR_OK;
    }
    while (di > 0 && (lfn[di - 1] == ' ' || lfn[di - 1] == '.')) {
        di--;
    }
    if (di == 0) {
        return FR_INVALID_NAME;
    }
    lfn[di] = 0;
    dp->fn[NSFLAG] = (BYTE)(make_sfn(dp->fn, lfn, di) | last);
    return FR_OK;
}

// Parent of directory `dclst` (0 = root), from its ".." entry.
FRESULT fat_parent_of(FATFS *fs, DWORD dclst, DWORD *parent) {
    if (dclst == 0) {
        *parent = 0;
        return FR_OK;
    }
    FF_DIR d;
    memset(&d, 0, sizeof d);
    d.obj.fs = fs;
    d.obj.sclust = dclst;
    static const BYTE dotdot[11] = {'.', '.', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
    FRESULT res = find_sfn(&d, dotdot);
    if (res != FR_OK) {
        return res == FR_NO_FILE ? FR_INT_ERR : res;
    }
    BYTE *ent;
    if ((res = fat_dir_load(&d, &ent)) != FR_OK) {
        return res;
    }
    DWORD c = fat_ld_clust(fs, ent);
    if (c == 0 || (fs->fs_type == FS_FAT32 && c == fs->dirbase)) {
        *parent = 0;
    } else if (fat_valid_clust(fs, c)) {
        *parent = c;
    } else {
        return FR_INT_ERR;
    }
    return FR_OK;
}

// Resolves `path` (absolute, or relative to the current directory). On FR_OK
// dp is on the entry, or has NS_NONAME set when the path names a directory
// itself (dp->obj.sclust). FR_NO_FILE leaves the last name parsed and dp in
// its parent directory, ready for fat_dir_register.
FRESULT fat_follow_path(FF_DIR *dp, const TCHAR *path) {
    FATFS *fs = dp->obj.fs;
    if (*path == '/' || *path == '\\') {
        while (*path == '/' || *path == '\\') {
            path++;
        }
        dp->obj.sclust = 0;
    } else {
        dp->obj.sclust = fs->cdir;
    }
    dp->obj.attr = AM_DIR;
    dp->blk_ofs = NO_LFN;
    if (*path == 0) {
        dp->fn[NSFLAG] = NS_NONAME;
        return fat_dir_sdi(dp, 0);
    }
    for (;;) {
        FRESULT res = create_name(dp, &path);
        if (res != FR_OK) {
            return res;
        }
        BYTE ns = dp->fn[NSFLAG];
        if (ns & NS_DOT) {
            if (dp->fn[1] == '.' && (res = fat_parent_of(fs, dp->obj.sclust, &dp->obj.sclust)) != FR_OK) {
                return res;
            }
            if (ns & NS_LAST) {
                dp->fn[NSFLAG] = NS_NONAME;
                return fat_dir_sdi(dp, 0);
            }
            continue;
        }
        res = fat_dir_find(dp);
        if (res != FR_OK) {
            return (res == FR_NO_FILE && !(ns & NS_LAST)) ? FR_NO_PATH : res;
        }
        if (ns & NS_LAST) {
            return FR_OK;
        }
        BYTE *ent;
        if ((res = fat_dir_load(dp, &ent)) != FR_OK) {
            return res;
        }
        if (!(ent[DIR_Attr] & AM_DIR)) {
            return FR_NO_PATH;
        }
        DWORD c = fat_ld_clust(fs, ent);
        if (!fat_valid_clust(fs, c)) {
            return FR_INT_ERR;
        }
        dp->obj.sclust = c;
    }
}

void fat_get_fileinfo(FF_DIR *dp, const BYTE *ent, FILINFO *fno) {
    fno->fsize = (ent[DIR_Attr] & AM_DIR) ? 0 : fat_ld32(ent + DIR_FileSize);
    fno->fattrib = ent[DIR_Attr] & AM_MASK;
    fno->fdate = fat_ld16(ent + DIR_ModDate);
    fno->ftime = fat_ld16(ent + DIR_ModTime);
    fat_sfn_to_utf8(ent, 0, fno->altname);
    if (!fat_dir_has_lfn(dp) || fat_utf16_to_utf8(dp->obj.fs->lfnbuf, fno->fname, sizeof fno->fname) < 0) {
        fat_sfn_to_utf8(ent, 1, fno->fname);
    }
}

void fat_stamp_entry(BYTE *ent, DWORD tm, int created) {
    fat_st16(ent + DIR_ModTime, (WORD)tm);
    fat_st16(ent + DIR_ModDate, (WORD)(tm >> 16));
    fat_st16(ent + DIR_LstAccDate, (WORD)(tm >> 16));
    if (created) {
        fat_st16(ent + DIR_CrtTime, (WORD)tm);
        fat_st16(ent + DIR_CrtDate, (WORD)(tm >> 16));
        ent[DIR_CrtTime10] = 0;
    }
}
