// Corrupt volumes: every damaged structure gives an error code (or is ignored
// where other systems ignore it too), never a crash or a hang. A table of
// targeted corruptions, then random damage to the metadata of many images.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <functional>
#include <random>

#include "lib/fatfs/ff_private.h"
#include "lib/fatfs/tests/ramdisk.h"

namespace {

// Raw access to a mounted volume's structures, bypassing the library.
struct Raw {
    // A reference, so Raw sees the live geometry in v.fs. The volume has to be mounted before most
    // of these helpers mean anything: fatbase, dirbase, csize and n_fatent come from the mount.
    Volume &v;
    FATFS &fs() { return v.fs; }
    DWORD get_fat(DWORD c) {
        if (fs().fs_type == FS_FAT12) {
            // FAT12 packs two 12-bit entries into three bytes, so entry c starts at byte c * 1.5.
            // Cluster 341 starts at byte 341 + 170 = 511, and its second byte is the first one of
            // the next sector. That is why the two bytes are fetched separately.
            uint32_t off = c + c / 2;
            uint32_t w = byte(fs().fatbase, off) | byte(fs().fatbase, off + 1) << 8;
            // An odd cluster owns the upper 12 bits of the 16-bit word, an even one the lower 12.
            return (c & 1) ? w >> 4 : w & 0xFFF;
        }
        uint32_t width = fs().fs_type == FS_FAT16 ? 2 : 4;
        uint8_t *p = v.disk.sector(fs().fatbase + c * width / 512) + c * width % 512;
        // A FAT32 entry has 28 significant bits; the top four are reserved and masked off, so
        // results compare directly with eoc().
        return width == 2 ? fat_ld16(p) : fat_ld32(p) & 0x0FFFFFFF;
    }
    void set_fat(DWORD c, DWORD val) {
        // Each FAT copy gets the same value, so the damage shows whichever copy is read.
        for (uint32_t i = 0; i < fs().n_fats; i++) {
            LBA_t base = fs().fatbase + i * fs().fsize;
            if (fs().fs_type == FS_FAT12) {
                uint32_t off = c + c / 2;
                // The two bytes are shared with a neighbouring entry whose nibble must survive.
                // Storing 0xABC in cluster 5 (offset 7) puts C in the high nibble of lo and AB in
                // hi; in cluster 4 (offset 6) it puts BC in lo and A in the low nibble of hi.
                uint8_t &lo = byte(base, off), &hi = byte(base, off + 1);
                if (c & 1) {
                    lo = (uint8_t)((lo & 0x0F) | (val << 4));
                    hi = (uint8_t)(val >> 4);
                } else {
                    lo = (uint8_t)val;
                    hi = (uint8_t)((hi & 0xF0) | ((val >> 8) & 0x0F));
                }
            } else if (fs().fs_type == FS_FAT16) {
                fat_st16(v.disk.sector(base + c * 2 / 512) + c * 2 % 512, (WORD)val);
            } else {
                fat_st32(v.disk.sector(base + c * 4 / 512) + c * 4 % 512, val);
            }
        }
    }
    uint8_t &byte(LBA_t base, uint32_t off) { return v.disk.sector(base + off / 512)[off % 512]; }
    // The largest value an entry can hold for the type, in the form get_fat() returns it.
    DWORD eoc() { return fs().fs_type == FS_FAT12 ? 0xFFF : fs().fs_type == FS_FAT16 ? 0xFFFF : 0x0FFFFFFF; }
    // Lists a directory's sectors in order, with dcl 0 standing for the root. The FAT12/16 root is
    // a fixed area outside the clusters; any other directory is a cluster chain.
    std::vector<LBA_t> dir_sectors(DWORD dcl) {
        std::vector<LBA_t> out;
        if (dcl == 0 && fs().fs_type != FS_FAT32) {
            // Entries are 32 bytes, 16 to a sector: a root of 512 entries takes 32 sectors.
            for (uint32_t i = 0; i < fs().n_rootdir / 16u; i++) {
                out.push_back(fs().dirbase + i);
            }
            return out;
        }
        if (dcl == 0) {
            // On FAT32 dirbase holds the root's first cluster number, not a sector, so the root is
            // walked like any other chain.
            dcl = fs().dirbase;
        }
        // The limit of 100 clusters ends the walk on a looped chain, and the range check stops at
        // end marks, free entries and wild numbers.
        for (int n = 0; n < 100 && dcl >= 2 && dcl < fs().n_fatent; n++, dcl = get_fat(dcl)) {
            for (uint32_t i = 0; i < fs().csize; i++) {
                // Cluster numbering starts at 2, so cluster 2 lies at the first sector of the data
                // area.
                out.push_back(fs().database + (dcl - 2) * fs().csize + i);
            }
        }
        return out;
    }
    // The entry with 11-byte name `sfn`, and optionally its index.
    uint8_t *entry(DWORD dcl, const char *sfn, int *index = nullptr) {
        // Counts entries across sector borders, so the index can be passed to entry_at() with an
        // offset to reach neighbouring entries.
        int i = 0;
        for (LBA_t s : dir_sectors(dcl)) {
            for (int k = 0; k < 16; k++, i++) {
                uint8_t *e = v.disk.sector(s) + 32 * k;
                if (memcmp(e, sfn, 11) == 0) {
                    if (index) {
                        *index = i;
                    }
                    return e;
                }
            }
        }
        // ADD_FAILURE marks the test failed but does not leave the function. The dummy entry gives
        // the caller 32 writable bytes, so its damage lands outside the disk image.
        ADD_FAILURE() << "no entry " << sfn;
        static uint8_t dummy[32];
        return dummy;
    }
    uint8_t *entry_at(DWORD dcl, int index) {
        // The index is not checked: it must lie within the directory's sectors. Index 35 is entry
        // 3 of the third sector.
        std::vector<LBA_t> s = dir_sectors(dcl);
        return v.disk.sector(s[index / 16]) + 32 * (index % 16);
    }
    DWORD clust(const uint8_t *e) { return fat_ld_clust(&fs(), e); }
    void set_clust(uint8_t *e, DWORD c) { fat_st_clust(&fs(), e, c); }
    uint8_t *boot() { return v.disk.sector(fs().volbase); }
};

// On-disk form of a short name: eight characters and three of extension, padded with spaces and
// without the dot.
const char kFileSfn[] = "FILE    BIN";
const char kDirSfn[] = "DIR        ";
const char kLongSfn[] = "LONGNA~1TXT";

// A volume holding /file.bin (exactly five clusters), /dir/inner.txt and a
// file with a long name.
void build(Volume &v, const TypeCase &c) {
    // A failing ASSERT returns from build() only; the caller carries on and meets the problem at
    // its own f_mount.
    ASSERT_EQ(FR_OK, test_mkfs(&v.fs, c.fmt, c.au));
    ASSERT_EQ(FR_OK, f_mount(&v.fs));
    // csize counts sectors, so this is 5 * csize * 512 bytes and fills the last cluster to its
    // end.
    ASSERT_EQ(FR_OK, test_write_file(&v.fs, "file.bin", std::string(5 * v.fs.csize * 512, 'f')));
    ASSERT_EQ(FR_OK, f_mkdir(&v.fs, "dir"));
    ASSERT_EQ(FR_OK, test_write_file(&v.fs, "dir/inner.txt", "inner"));
    ASSERT_EQ(FR_OK, test_write_file(&v.fs, "Long Name File.txt", "long"));
    ASSERT_EQ(FR_OK, f_umount(&v.fs));
}

// Drops the contents and keeps the result code, for cases that only care how the read ends.
FRESULT read_all(FATFS *fs, const char *path) {
    FRESULT res;
    test_read_file(fs, path, &res);
    return res;
}

// One row of the table: damage() edits the raw sectors while the volume is mounted, then check()
// calls the library after the mount state has been dropped.
struct CorruptCase {
    const char *name;
    unsigned types; // bit per FS_* type
    std::function<void(Raw &)> damage;
    std::function<void(FATFS *)> check;
};

const unsigned ALL = 1 << FS_FAT12 | 1 << FS_FAT16 | 1 << FS_FAT32;
const unsigned FAT1216 = 1 << FS_FAT12 | 1 << FS_FAT16;
const unsigned FAT32ONLY = 1 << FS_FAT32;

// Tries both ways in: an explicit mount, and a file access on a volume that is not mounted.
// Neither may accept the boot sector.
void no_fs(FATFS *fs) {
    EXPECT_EQ(FR_NO_FILESYSTEM, f_mount(fs));
    EXPECT_EQ(FR_NO_FILESYSTEM, read_all(fs, "file.bin"));
}

// Every row gets a freshly built volume, so rows do not depend on their order or on each other's
// damage.
const CorruptCase kCases[] = {
    // Boot sector fields.
    {"bytes_per_sector", ALL, [](Raw &r) { fat_st16(r.boot() + BPB_BytsPerSec, 1024); }, no_fs},
    {"sectors_per_cluster_not_power_of_two", ALL, [](Raw &r) { r.boot()[BPB_SecPerClus] = 3; }, no_fs},
    {"sectors_per_cluster_zero", ALL, [](Raw &r) { r.boot()[BPB_SecPerClus] = 0; }, no_fs},
    {"no_reserved_sectors", ALL, [](Raw &r) { fat_st16(r.boot() + BPB_RsvdSecCnt, 0); }, no_fs},
    {"huge_reserved_area", FAT1216, [](Raw &r) { fat_st16(r.boot() + BPB_RsvdSecCnt, 0xFFFF); }, no_fs},
    {"no_fats", ALL, [](Raw &r) { r.boot()[BPB_NumFATs] = 0; }, no_fs},
    {"three_fats", ALL, [](Raw &r) { r.boot()[BPB_NumFATs] = 3; }, no_fs},
    {"root_entries_not_whole_sectors", FAT1216, [](Raw &r) { fat_st16(r.boot() + BPB_RootEntCnt, 17); }, no_fs},
    {"no_root_entries", FAT1216, [](Raw &r) { fat_st16(r.boot() + BPB_RootEntCnt, 0); }, no_fs},
    {"no_total_sectors", ALL,
     [](Raw &r) {
         // The 32-bit total counts only when the 16-bit one is zero, so both have to be cleared to
         // leave no size at all.
         fat_st16(r.boot() + BPB_TotSec16, 0);
         fat_st32(r.boot() + BPB_TotSec32, 0);
     },
     no_fs},
    {"larger_than_disk", ALL,
     [](Raw &r) {
         // Clearing the 16-bit field brings the 32-bit one into use, whichever of them the format
         // filled in.
         fat_st16(r.boot() + BPB_TotSec16, 0);
         fat_st32(r.boot() + BPB_TotSec32, r.v.disk.sectors() + 1000);
     },
     no_fs},
    {"fat_too_small_for_clusters", FAT1216, [](Raw &r) { fat_st16(r.boot() + BPB_FATSz16, 1); }, no_fs},
    {"fat32_fat_too_small", FAT32ONLY, [](Raw &r) { fat_st32(r.boot() + BPB_FATSz32, 1); }, no_fs},
    {"fat_larger_than_volume", ALL,
     [](Raw &r) {
         // FAT12/16 keep the FAT size in the 16-bit field; on FAT32 that field is zero and the
         // size is in the 32-bit one.
         if (fat_ld16(r.boot() + BPB_FATSz16)) {
             fat_st16(r.boot() + BPB_FATSz16, 0xFFFF);
         } else {
             fat_st32(r.boot() + BPB_FATSz32, 0x7FFFFFFF);
         }
     },
     no_fs},
    {"no_jump_no_signature", ALL,
     [](Raw &r) {
         r.boot()[0] = 0;
         r.boot()[510] = 0;
     },
     no_fs},
    {"exfat_boot_sector", ALL, [](Raw &r) { memcpy(r.boot() + 3, "EXFAT   ", 8); }, no_fs},
    {"fat32_root_cluster_zero", FAT32ONLY, [](Raw &r) { fat_st32(r.boot() + BPB_RootClus32, 0); }, no_fs},
    {"fat32_root_cluster_beyond", FAT32ONLY, [](Raw &r) { fat_st32(r.boot() + BPB_RootClus32, 0x0FFFFFF0); }, no_fs},
    {"fat32_version", FAT32ONLY, [](Raw &r) { fat_st16(r.boot() + BPB_FSVer32, 1); }, no_fs},
    {"fat32_active_fat_missing", FAT32ONLY, [](Raw &r) { fat_st16(r.boot() + BPB_ExtFlags32, 0x80 | 5); }, no_fs},

    // Cluster chains.
    {"chain_loops", ALL,
     [](Raw &r) {
         DWORD c = r.clust(r.entry(0, kFileSfn));
         // The chain becomes first, second, first, second and so on, and has no end mark to reach.
         r.set_fat(r.get_fat(c), c); // second cluster points back at the first
     },
     [](FATFS *fs) {
         EXPECT_EQ(FR_OK, read_all(fs, "file.bin")); // the size bounds the read
         FIL f;
         ASSERT_EQ(FR_OK, f_open(fs, &f, "file.bin", FA_READ));
         // The first item tells the library how many items the table has. Building the map follows
         // the chain itself, so here the loop must be noticed rather than outrun.
         DWORD map[64] = {64};
         f.cltbl = map;
         EXPECT_EQ(FR_INT_ERR, f_lseek(&f, CREATE_LINKMAP));
         f_close(&f);
         EXPECT_EQ(FR_INT_ERR, f_unlink(fs, "file.bin"));
         DWORD n;
         EXPECT_EQ(FR_OK, f_getfree(fs, &n));
     }},
    {"chain_points_outside", ALL,
     [](Raw &r) {
         DWORD c = r.clust(r.entry(0, kFileSfn));
         // Valid clusters run from 2 to n_fatent - 1, so this link leaves the volume right after
         // the first cluster.
         r.set_fat(c, r.fs().n_fatent + 3);
     },
     [](FATFS *fs) {
         EXPECT_EQ(FR_INT_ERR, read_all(fs, "file.bin"));
         EXPECT_EQ(FR_INT_ERR, f_unlink(fs, "file.bin"));
     }},
    {"chain_ends_early", ALL,
     [](Raw &r) {
         DWORD c = r.clust(r.entry(0, kFileSfn));
         // Two clusters remain while the size still promises five.
         r.set_fat(r.get_fat(c), r.eoc());
     },
     [](FATFS *fs) {
         EXPECT_EQ(FR_INT_ERR, read_all(fs, "file.bin"));
         FIL f;
         ASSERT_EQ(FR_OK, f_open(fs, &f, "file.bin", FA_READ));
         // The last byte lies in the fifth cluster, so the seek has to pass the early end. The
         // error must then also stick to the open file.
         EXPECT_EQ(FR_INT_ERR, f_lseek(&f, f_size(&f) - 1));
         EXPECT_TRUE(f_error(&f));
         f_close(&f);
     }},
    {"chain_hits_free_cluster", ALL,
     [](Raw &r) {
         DWORD c = r.clust(r.entry(0, kFileSfn));
         // A zero entry means a free cluster, which cannot be part of a file's chain.
         r.set_fat(r.get_fat(c), 0);
     },
     [](FATFS *fs) { EXPECT_EQ(FR_INT_ERR, read_all(fs, "file.bin")); }},
    {"chain_hits_reserved_cluster_1", ALL,
     [](Raw &r) {
         DWORD c = r.clust(r.entry(0, kFileSfn));
         r.set_fat(c, 1);
     },
     [](FATFS *fs) { EXPECT_EQ(FR_INT_ERR, read_all(fs, "file.bin")); }},

    // Directory entries.
    {"start_cluster_outside", ALL, [](Raw &r) { r.set_clust(r.entry(0, kFileSfn), r.fs().n_fatent + 7); },
     [](FATFS *fs) {
         // Reading needs the start cluster and fails; f_stat below needs just the directory entry
         // and succeeds.
         EXPECT_EQ(FR_INT_ERR, read_all(fs, "file.bin"));
         FILINFO fi;
         EXPECT_EQ(FR_OK, f_stat(fs, "file.bin", &fi));
         EXPECT_EQ(FR_OK, f_unlink(fs, "file.bin")); // the entry goes; nothing is freed
         EXPECT_EQ(FR_NO_FILE, f_stat(fs, "file.bin", &fi));
     }},
    {"start_cluster_one", ALL, [](Raw &r) { r.set_clust(r.entry(0, kFileSfn), 1); },
     [](FATFS *fs) { EXPECT_EQ(FR_INT_ERR, read_all(fs, "file.bin")); }},
    {"size_without_cluster", ALL, [](Raw &r) { r.set_clust(r.entry(0, kFileSfn), 0); },
     [](FATFS *fs) { EXPECT_EQ(FR_INT_ERR, read_all(fs, "file.bin")); }},
    {"size_beyond_volume", ALL, [](Raw &r) { fat_st32(r.entry(0, kFileSfn) + DIR_FileSize, 0xFFFFFFF0); },
     [](FATFS *fs) { EXPECT_EQ(FR_INT_ERR, read_all(fs, "file.bin")); }},
    {"subdirectory_cluster_outside", ALL, [](Raw &r) { r.set_clust(r.entry(0, kDirSfn), r.fs().n_fatent + 1); },
     [](FATFS *fs) {
         FRESULT res;
         test_list(fs, "dir", &res);
         EXPECT_EQ(FR_INT_ERR, res);
         EXPECT_EQ(FR_INT_ERR, read_all(fs, "dir/inner.txt"));
         EXPECT_EQ(FR_INT_ERR, f_chdir(fs, "dir"));
         EXPECT_EQ(FR_INT_ERR, f_unlink(fs, "dir"));
     }},
    {"subdirectory_cluster_zero", ALL, [](Raw &r) { r.set_clust(r.entry(0, kDirSfn), 0); },
     [](FATFS *fs) { EXPECT_EQ(FR_INT_ERR, read_all(fs, "dir/inner.txt")); }},
    {"dotdot_outside", ALL,
     [](Raw &r) {
         DWORD d = r.clust(r.entry(0, kDirSfn));
         // The ".." entry lives in the directory's own first cluster, so the lookup starts at d
         // instead of at the root.
         r.set_clust(r.entry(d, "..         "), r.fs().n_fatent + 2);
     },
     [](FATFS *fs) {
         EXPECT_EQ(FR_INT_ERR, f_chdir(fs, "dir/.."));
         // Entering the directory does not need its "..", but working out the current path climbs
         // through it and must fail.
         ASSERT_EQ(FR_OK, f_chdir(fs, "dir"));
         TCHAR buf[64];
         EXPECT_EQ(FR_INT_ERR, f_getcwd(fs, buf, sizeof buf));
     }},
    {"dotdot_points_at_itself", ALL,
     [](Raw &r) {
         DWORD d = r.clust(r.entry(0, kDirSfn));
         r.set_clust(r.entry(d, "..         "), d);
     },
     [](FATFS *fs) {
         ASSERT_EQ(FR_OK, f_chdir(fs, "dir"));
         TCHAR buf[64];
         // Climbing from here arrives at the same directory again. The test asks for some error,
         // not for a particular one.
         EXPECT_NE(FR_OK, f_getcwd(fs, buf, sizeof buf));
         EXPECT_EQ(FR_INVALID_NAME, f_rename(fs, "/dir", "/dir/../y")); // "dir/.." is dir itself here
     }},
    {"dotdot_missing", ALL,
     [](Raw &r) {
         DWORD d = r.clust(r.entry(0, kDirSfn));
         // Only the name changes, so ".." can no longer be found while the directory's other
         // entries stay reachable.
         r.entry(d, "..         ")[0] = 'X';
     },
     [](FATFS *fs) {
         EXPECT_EQ(FR_INT_ERR, f_chdir(fs, "dir/.."));
         EXPECT_EQ("inner", test_read_file(fs, "dir/inner.txt"));
     }},

    // Long names: a broken run is dropped and the short name stands alone.
    {"lfn_bad_checksum", ALL,
     [](Raw &r) {
         int i;
         // The long name has 18 characters at 13 per entry, so it takes two entries, stored last
         // part first: i - 2 holds "e.txt" and i - 1 holds "Long Name Fil", followed by the short
         // entry at i.
         r.entry(0, kLongSfn, &i);
         // Both parts get the same change: they still agree with each other and differ only from
         // the checksum of the short name.
         r.entry_at(0, i - 1)[LDIR_Chksum] ^= 0x55;
         r.entry_at(0, i - 2)[LDIR_Chksum] ^= 0x55;
     },
     [](FATFS *fs) {
         std::vector<std::string> names = test_list(fs, "/");
         EXPECT_NE(names.end(), std::find(names.begin(), names.end(), "LONGNA~1.TXT"));
         EXPECT_EQ(FR_NO_FILE, read_all(fs, "Long Name File.txt"));
         EXPECT_EQ("long", test_read_file(fs, "longna~1.txt"));
     }},
    {"lfn_wrong_ordinal", ALL,
     [](Raw &r) {
         int i;
         r.entry(0, kLongSfn, &i);
         // This entry is the first part of the name and should carry ordinal 1.
         r.entry_at(0, i - 1)[LDIR_Ord] = 3;
     },
     [](FATFS *fs) { EXPECT_EQ(FR_NO_FILE, read_all(fs, "Long Name File.txt")); }},
    {"lfn_ordinal_too_large", ALL,
     [](Raw &r) {
         int i;
         r.entry(0, kLongSfn, &i);
         // A long name has at most 255 characters, which is 20 entries of 13, so ordinal 30 cannot
         // occur.
         r.entry_at(0, i - 2)[LDIR_Ord] = LLEF | 30;
     },
     [](FATFS *fs) { EXPECT_EQ(FR_NO_FILE, read_all(fs, "Long Name File.txt")); }},
    {"lfn_first_part_deleted", ALL,
     [](Raw &r) {
         int i;
         r.entry(0, kLongSfn, &i);
         // The part that opens the run is gone, which leaves the entry with ordinal 1 as an orphan
         // before the short name.
         r.entry_at(0, i - 2)[LDIR_Ord] = DDEM;
     },
     [](FATFS *fs) {
         EXPECT_EQ(FR_NO_FILE, read_all(fs, "Long Name File.txt"));
         EXPECT_EQ("long", test_read_file(fs, "LONGNA~1.TXT"));
         EXPECT_EQ(FR_OK, f_unlink(fs, "LONGNA~1.TXT"));
     }},
    {"lfn_nonzero_cluster_field", ALL,
     [](Raw &r) {
         int i;
         r.entry(0, kLongSfn, &i);
         // Long name entries must hold zero in the cluster field.
         r.entry_at(0, i - 1)[DIR_FstClusLO] = 9;
     },
     [](FATFS *fs) { EXPECT_EQ(FR_NO_FILE, read_all(fs, "Long Name File.txt")); }},

    // Hints that are wrong are not trusted.
    {"fsinfo_free_count_garbage", FAT32ONLY,
     [](Raw &r) {
         // The count is far above any possible number of clusters, yet it is not 0xFFFFFFFF, the
         // mark for "unknown". It has to be rejected by its range, and the free clusters counted
         // from the FAT.
         fat_st32(r.v.disk.sector(1) + FSI_Free_Count, 0xFFFFFF00);
         fat_st32(r.v.disk.sector(1) + FSI_Nxt_Free, 0xFFFFFFFF);
     },
     [](FATFS *fs) {
         DWORD n;
         ASSERT_EQ(FR_OK, f_getfree(fs, &n));
         // n_fatent includes the two reserved numbers, hence the first 2; the nine clusters in use
         // make up the rest. With n_fatent 1002 the answer would be 991.
         EXPECT_EQ(fs->n_fatent - 2 - 1 - 5 - 1 - 1 - 1, n); // root, file.bin, dir, inner, long
         EXPECT_EQ(FR_OK, test_write_file(fs, "new", "n"));
     }},
    {"fat_sector_unreadable", ALL, [](Raw &r) { r.v.disk.fail_read_at = r.fs().fatbase; },
     [](FATFS *fs) {
         // The file spans five clusters, so reading past the first one needs its link from the FAT
         // sector that fails.
         EXPECT_EQ(FR_DISK_ERR, read_all(fs, "file.bin"));
         DWORD n;
         if (fs->fs_type != FS_FAT32) { // FAT32 knows the count from FSInfo
             EXPECT_EQ(FR_DISK_ERR, f_getfree(fs, &n));
         }
     }},
};

class Corrupt : public ::testing::TestWithParam<TypeCase> {};

TEST_P(Corrupt, TargetedDamage) {
    const TypeCase &t = GetParam();
    for (const CorruptCase &c : kCases) {
        if (!(c.types & (1u << t.type))) {
            continue;
        }
        // All rows run inside one test, so the trace is what tells which of them failed.
        SCOPED_TRACE(c.name);
        Volume v(t.sectors);
        build(v, t);
        // Mounted before the damage because Raw takes its offsets from the mounted state, and the
        // boot sector may be unusable afterwards.
        ASSERT_EQ(FR_OK, f_mount(&v.fs));
        Raw raw{v};
        c.damage(raw);
        // With the type at zero the next library call has to mount again, and so reads the damaged
        // boot sector.
        v.fs.fs_type = 0; // forget what the window cached
        c.check(&v.fs);
    }
}

// A directory whose chain loops back on itself, with every entry in use:
// walks end at the directory size limit.
TEST_P(Corrupt, DirectoryChainLoop) {
    const TypeCase &t = GetParam();
    Volume v(t.sectors);
    build(v, t);
    ASSERT_EQ(FR_OK, f_mount(&v.fs));
    int per_cluster = v.fs.csize * 16;
    ASSERT_EQ(FR_OK, f_mkdir(&v.fs, "loop"));
    // "." and ".." take two entries, and each 8.3 name in capitals takes one. With one sector per
    // cluster that is 30 files + 2 = 32 entries, exactly two clusters, with no unused entry left
    // to end a walk.
    for (int i = 0; i < 2 * per_cluster - 2; i++) {
        ASSERT_EQ(FR_OK, test_write_file(&v.fs, ("loop/F" + std::to_string(i)).c_str(), ""));
    }
    Raw raw{v};
    DWORD first = raw.clust(raw.entry(0, "LOOP       "));
    DWORD second = raw.get_fat(first);
    // Makes sure the directory has exactly two clusters before the second is linked back to the
    // first.
    ASSERT_EQ(raw.eoc(), raw.get_fat(second));
    raw.set_fat(second, first);
    v.fs.fs_type = 0;
    FRESULT res;
    std::vector<std::string> names = test_list(&v.fs, "loop", &res);
    EXPECT_EQ(FR_OK, res);
    // A directory can hold 65536 entries of 32 bytes (2 MB); the listing repeats the same files
    // until that limit stops it.
    EXPECT_LE(names.size(), 65536u);
    // A failed lookup has to go through the whole directory, so it meets the loop as well.
    EXPECT_EQ(FR_NO_FILE, read_all(&v.fs, "loop/missing"));
    // No entry is free and the directory counts as full size, so it cannot grow either.
    EXPECT_EQ(FR_DENIED, test_write_file(&v.fs, "loop/new file", ""));
    EXPECT_EQ(FR_DENIED, f_unlink(&v.fs, "loop"));
}

INSTANTIATE_TEST_SUITE_P(Types, Corrupt, ::testing::ValuesIn(kTypeCases),
                         [](const ::testing::TestParamInfo<TypeCase> &i) { return type_case_name(i.param); });

// Lists, reads and changes everything reachable; results are not checked,
// only that every call returns.
void exercise(FATFS *fs, const std::string &dir, int depth) {
    FF_DIR d;
    if (f_opendir(fs, &d, dir.c_str()) != FR_OK) {
        return;
    }
    std::vector<std::pair<std::string, bool>> found;
    // Shared by all levels of the recursion. This works because the names are copied into found
    // and the listing is finished before the function calls itself.
    static FILINFO fi;
    // An empty name marks the end of the directory. The limit of 100 keeps a looped directory from
    // being listed at full length.
    for (int i = 0; i < 100 && f_readdir(&d, &fi) == FR_OK && fi.fname[0]; i++) {
        found.emplace_back(dir + "/" + fi.fname, (fi.fattrib & AM_DIR) != 0);
    }
    f_closedir(&d);
    for (auto &e : found) {
        FILINFO st;
        f_stat(fs, e.first.c_str(), &st);
        if (e.second) {
            // A damaged entry can point back to a parent directory, so the depth is what ends the
            // recursion.
            if (depth < 4) {
                exercise(fs, e.first, depth + 1);
            }
            continue;
        }
        FIL f;
        if (f_open(fs, &f, e.first.c_str(), FA_READ) == FR_OK) {
            char buf[4096];
            UINT br;
            // Reads at most 16 * 4096 = 64 KiB per file, since a damaged size field can claim far
            // more.
            for (int k = 0; k < 16 && f_read(&f, buf, sizeof buf, &br) == FR_OK && br; k++) {
            }
            DWORD map[32] = {32};
            f.cltbl = map;
            // Building the map fails on a broken chain or when 32 items are too few. Only when it
            // succeeds do the seek and read below go through the map.
            if (f_lseek(&f, CREATE_LINKMAP) == FR_OK) {
                f_lseek(&f, f_size(&f) / 2);
                f_read(&f, buf, 100, &br);
            }
            f_close(&f);
        }
    }
    // The root is passed as an empty string, so that joining it with "/name" gives an absolute
    // path.
    f_chdir(fs, dir.empty() ? "/" : dir.c_str());
    TCHAR cwd[128];
    f_getcwd(fs, cwd, sizeof cwd);
    f_chdir(fs, "/");
    test_write_file(fs, (dir + "/fuzz new file.txt").c_str(), std::string(3000, 'z'));
    f_mkdir(fs, (dir + "/fuzz dir").c_str());
    if (!found.empty()) {
        // Renames the first entry and deletes the last. With a single entry the second call uses a
        // name that may just have gone, which is one more path that has to return.
        f_rename(fs, found[0].first.c_str(), (dir + "/renamed by fuzz").c_str());
        f_unlink(fs, found.back().first.c_str());
    }
}

// Builds one intact image per type, then for each seed copies it, damages a few bytes and runs
// exercise() on whatever still mounts.
TEST(CorruptFuzz, RandomMetadataDamage) {
    const char *env = getenv("TARVIK_FAT_FUZZ_SEEDS"); // more seeds for a deeper search by hand
    unsigned seeds = env ? (unsigned)atoi(env) : 120;
    for (const TypeCase &t : kTypeCases) {
        int mounted = 0;
        Volume base(t.sectors);
        build(base, t);
        ASSERT_EQ(FR_OK, f_mount(&base.fs));
        ASSERT_EQ(FR_OK, f_mkdir(&base.fs, "dir/sub"));
        // Long names fill several entries each and the sizes run from 0 to 20300 bytes, so there
        // are long name runs and chains of many lengths to hit.
        for (int i = 0; i < 30; i++) {
            test_write_file(&base.fs, ("dir/sub/A long file name " + std::to_string(i)).c_str(), std::string(700 * i, 'q'));
        }
        LBA_t meta_end = base.fs.database + 40 * base.fs.csize; // boot, FATs, root and the first clusters
        std::vector<LBA_t> meta;
        for (LBA_t s = 0; s < meta_end; s++) {
            meta.push_back(s);
        }
        for (unsigned seed = 0; seed < seeds; seed++) {
            SCOPED_TRACE(std::string(t.name) + " seed " + std::to_string(seed));
            // The seed alone decides the damage, so a failure can be repeated from the number in
            // the trace.
            std::mt19937 rng(seed);
            Volume v(t.sectors);
            // Copies the area to be damaged plus 200 sectors, not the whole disk; the second
            // condition keeps small volumes within their end.
            for (LBA_t s = 0; s < meta_end + 200 && s < t.sectors; s++) {
                memcpy(v.disk.sector(s), base.disk.sector(s), 512);
            }
            int hits = 1 + rng() % 12;
            for (int h = 0; h < hits; h++) {
                // Drawn from the whole metadata area first, then in about one case of three
                // replaced by one of sectors 0 to 7.
                LBA_t s = meta[rng() % meta.size()];
                if (rng() % 3 == 0) {
                    s = rng() % 8; // the boot area is the most sensitive
                }
                // Half of the hits store a random byte, the others flip one bit, which gives
                // values close to valid ones.
                uint8_t *p = v.disk.sector(s) + rng() % 512;
                *p = rng() % 2 ? (uint8_t)rng() : (uint8_t)(*p ^ (1u << (rng() % 8)));
            }
            // Refusing the volume is a correct outcome, so the seed simply ends here.
            if (f_mount(&v.fs) != FR_OK) {
                continue;
            }
            mounted++;
            exercise(&v.fs, "", 0);
            DWORD n;
            f_getfree(&v.fs, &n);
            TCHAR label[FF_LABEL_BUF];
            f_getlabel(&v.fs, label, nullptr);
            f_setlabel(&v.fs, "FUZZ");
        }
        // Guards against a run that tests nothing: with 120 seeds, more than 40 images must have
        // mounted.
        EXPECT_GT(mounted, (int)seeds / 3) << t.name; // most damage leaves a mountable volume to exercise
    }
}

} // namespace
