// The binary layer, array storage and views as tables and small fixtures,
// and the Python scripts of tests/py/arrays run through the compiler and
// interpreter with their output compared to the .exp file beside each (the
// same scripts the virtual board runs).
//
// The scripts use the built-ins of tests/unit/py/containers_harness.h plus
// bytes, bytearray, memoryview and float, and an __import__ that knows the
// struct and array modules.
#include <dirent.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "py/binary.h"
#include "py/objarray.h"
#include "tests/unit/py/containers_harness.h"
#include "tests/unit/support/scripts.h"

namespace {

// ---- Running Python --------------------------------------------------------------------

const kel_obj_module_t test_struct = {{&containers_harness::test_module_type}, kel_module_struct.globals};
// Each object pairs the harness's module type with the globals table of the real module, so the
// scripts exercise the real struct and array code.
const kel_obj_module_t test_array = {{&containers_harness::test_module_type}, kel_module_array.globals};

// __import__(name, ...): struct and array.
kel_obj_t arrays_import(size_t n_args, const kel_obj_t *args) {
    (void)n_args;
    // Only the name matters; the other arguments an import statement passes (globals, locals,
    // fromlist, level) are accepted and ignored.
    qstr name = kel_obj_str_get_qstr(args[0]);
    if (name == KEL_QSTR_struct) {
        return KEL_OBJ_FROM_PTR(&test_struct);
    }
    if (name == KEL_QSTR_array) {
        return KEL_OBJ_FROM_PTR(&test_array);
    }
    // This raises and does not come back, which is why no return follows.
    kel_raise_msg_varg(&kel_type_ImportError, KEL_ERROR_TEXT("no module named '%q'"), name);
}
KEL_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(arrays_import_obj, 1, 5, arrays_import);

// The harness must be started first, since the names are added to the interpreter it creates.
void arrays_harness_start() {
    containers_harness_start(1024 * 1024);
    containers_harness_add("__import__", KEL_OBJ_FROM_PTR(&arrays_import_obj));
    containers_harness_add("bytes", KEL_OBJ_FROM_PTR(&kel_type_bytes));
    containers_harness_add("bytearray", KEL_OBJ_FROM_PTR(&kel_type_bytearray));
    containers_harness_add("memoryview", KEL_OBJ_FROM_PTR(&kel_type_memoryview));
    containers_harness_add("float", KEL_OBJ_FROM_PTR(&kel_type_float));
}

// For tests that allocate objects or raise. The half-float and byte-order tests do neither and use
// plain TEST without an interpreter.
class Arrays : public ::testing::Test {
  protected:
    void SetUp() override { arrays_harness_start(); }
    void TearDown() override { containers_harness_end(); }
    std::string run(const char *src) { return containers_harness_run(src); }
};

// The exception type f raised, or NULL.
template <typename F> const kel_obj_type_t *raised(F f) {
    nlr_buf_t nlr;
    // A raise inside f jumps straight back here with a nonzero result, without running C++
    // destructors. Callables passed in should therefore own nothing that needs destroying; the
    // tests pass lambdas that capture by reference.
    if (nlr_push(&nlr) == 0) {
        f();
        nlr_pop();
        return nullptr;
    }
    return kel_obj_get_type(KEL_OBJ_FROM_PTR(nlr.ret_val));
}

// ---- Half floats -----------------------------------------------------------------------

TEST(HalfFloat, EveryHalfSurvivesTheRoundTrip) {
    // A half has only 65536 bit patterns, so all are tried, both signs, subnormals and infinities
    // included.
    for (uint32_t h = 0; h < 0x10000; h++) {
        float f = kel_binary_half_to_float((uint16_t)h);
        // An exponent field of all ones means NaN when the mantissa is nonzero and infinity when
        // it is zero. Infinities therefore go on to the exact comparison below.
        bool nan = ((h >> 10) & 0x1F) == 0x1F && (h & 0x3FF) != 0;
        if (nan) {
            EXPECT_TRUE(std::isnan(f)) << std::hex << h;
            // The payload of a NaN need not survive, so only its class is checked: exponent all
            // ones and a mantissa that is not zero, since a zero mantissa would turn it into
            // infinity.
            EXPECT_EQ(kel_binary_float_to_half(f) & 0x7C00, 0x7C00) << std::hex << h;
            EXPECT_NE(kel_binary_float_to_half(f) & 0x3FF, 0) << std::hex << h;
            continue;
        }
        EXPECT_EQ(kel_binary_float_to_half(f), h) << std::hex << h;
    }
}

TEST(HalfFloat, KnownValuesAndRounding) {
    struct {
        float f;
        uint16_t h;
    } cases[] = {
        {1.0f, 0x3C00},
        {-2.0f, 0xC000},
        {0.0f, 0x0000},
        {-0.0f, 0x8000},
        {65504.0f, 0x7BFF},
        {65520.0f, 0x7C00},               // half-way past the largest: rounds up to infinity
        {65519.0f, 0x7BFF},               // below half-way: stays finite
        {1e10f, 0x7C00},                  // far beyond: infinity
        {-1e10f, 0xFC00},
        {INFINITY, 0x7C00},
        {-INFINITY, 0xFC00},
        {1.0f + 1.0f / 2048, 0x3C01},     // a tie rounds away from zero
        {1.0f + 1.0f / 4096, 0x3C00},     // below the tie: truncated
        {0x1p-24f, 0x0001},               // smallest subnormal
        {0x1p-25f, 0x0001},               // half of it: a tie, rounded up
        {0x1p-26f, 0x0000},               // below: zero
        {-0x1p-26f, 0x8000},
        {0x1p-14f, 0x0400},               // smallest normal
        {0x1p-15f, 0x0200},               // largest binade of subnormals
        {0x1.ff8p-15f, 0x03FF},           // largest subnormal
        {0x1.ffcp-15f, 0x0400},           // the tie above it rounds up into the smallest normal
        {1e-40f, 0x0000},                 // single subnormals vanish
        {2047.5f, 0x6800},                // mantissa carry into the exponent (2048)
    };
    for (auto &c : cases) {
        EXPECT_EQ(kel_binary_float_to_half(c.f), c.h) << c.f;
    }
    // NaN has no single expected pattern, so it is checked by class after a round trip.
    EXPECT_TRUE(std::isnan(kel_binary_half_to_float(kel_binary_float_to_half(NAN))));
}

// ---- Sizes and integers ------------------------------------------------------------------

TEST_F(Arrays, SizesAndAlignments) {
    // With '@' the alignment equals the size, while '<' and '>' pack with alignment 1. 'l' is 4
    // bytes even on a host whose long has 8. The '=' mode is refused even for codes that are valid
    // elsewhere.
    struct {
        char mode;
        int code;
        size_t size, align; // size 0: ValueError
    } cases[] = {
        {'@', 'b', 1, 1}, {'@', 'H', 2, 2}, {'@', 'e', 2, 2}, {'@', 'i', 4, 4}, {'@', 'l', 4, 4},
        {'@', 'f', 4, 4}, {'@', 'q', 8, 8}, {'@', 'd', 8, 8}, {'@', 'x', 1, 1}, {'<', 'Q', 8, 1},
        {'>', 'e', 2, 1}, {'<', 'L', 4, 1}, {'=', 'i', 0, 0}, {'=', 'b', 0, 0}, {'@', 'z', 0, 0},
        {'<', 's', 0, 0}, {'@', KEL_BYTEARRAY_TYPECODE, 1, 1},
    };
    for (auto &c : cases) {
        size_t size = 0, align = 0;
        // An unsupported mode or code raises instead of returning 0, so the call goes through
        // raised; size and align are compared only when nothing was raised.
        const kel_obj_type_t *exc = raised([&] { size = kel_binary_get_size(c.mode, c.code, &align); });
        if (c.size == 0) {
            EXPECT_EQ(exc, &kel_type_ValueError) << c.mode << (char)c.code;
        } else {
            EXPECT_EQ(exc, nullptr) << c.mode << (char)c.code;
            EXPECT_EQ(size, c.size) << c.mode << (char)c.code;
            EXPECT_EQ(align, c.align) << c.mode << (char)c.code;
        }
    }
}

TEST(BinaryInts, ByteOrdersAndExtension) {
    // The bytes are chosen so that order and sign both show. The first two read 0xFFFE
    // little-endian, which is -2 signed, and 0xFEFF big-endian, which is -257 signed. The first
    // four read 0x8001FFFE little-endian, where the top bit separates the signed from the unsigned
    // result.
    const byte data[] = {0xFE, 0xFF, 0x01, 0x80, 0x00, 0x00, 0x00, 0x80};
    struct {
        size_t size;
        bool is_signed, big;
        long long want;
    } cases[] = {
        {1, true, false, -2},
        {1, false, false, 0xFE},
        {2, true, false, -2},
        {2, false, true, 0xFEFF},
        {2, true, true, -257},
        {4, true, false, (long long)(int32_t)0x8001FFFE},
        {4, false, false, 0x8001FFFELL},
        {8, true, false, (long long)0x800000008001FFFEULL},
        {8, false, true, (long long)0xFEFF018000000080ULL},
    };
    // Eight-byte unsigned results come back in a signed 64-bit type, so the table holds their bit
    // pattern cast to long long.
    for (auto &c : cases) {
        EXPECT_EQ(kel_binary_get_int(c.size, c.is_signed, c.big, data), c.want) << c.size << c.big;
    }
    byte out[4];
    // The second argument selects big-endian order, so the most significant byte, 0x01, comes
    // first here and last in the call below.
    kel_binary_set_int(4, true, out, 0x01020304);
    EXPECT_EQ(memcmp(out, "\x01\x02\x03\x04", 4), 0);
    kel_binary_set_int(4, false, out, 0x01020304);
    EXPECT_EQ(memcmp(out, "\x04\x03\x02\x01", 4), 0);
}

TEST_F(Arrays, ElementRangeChecks) {
    // Each row is a limit of its type or the first value past it. The limits are Python
    // expressions because values such as 2**64 do not fit any 64-bit C integer.
    struct {
        int code;
        const char *value; // Python expression
        bool fits;
    } cases[] = {
        {'b', "127", true},        {'b', "128", false},        {'b', "-128", true},
        {'b', "-129", false},      {'B', "255", true},         {'B', "-1", false},
        {'h', "-32768", true},     {'H', "65536", false},      {'i', "2**31-1", true},
        {'i', "2**31", false},     {'i', "-2**31", true},      {'I', "2**32-1", true},
        {'I', "-1", false},        {'I', "2**32", false},      {'q', "-2**63", true},
        {'q', "2**63", false},     {'Q', "2**64-1", true},     {'Q', "2**64", false},
        {'Q', "-1", false},        {'B', "True", true},
    };
    // Eight bytes hold one element of the widest codes, 'q' and 'Q'; only index 0 is used.
    byte buf[8];
    for (auto &c : cases) {
        // Running an assignment lets the interpreter build the value, and the global x keeps it
        // reachable by the collector while the checks below allocate.
        std::string src = std::string("x = ") + c.value + "\n";
        ASSERT_EQ(run(src.c_str()), "") << c.value;
        kel_obj_t v = kel_load_global(qstr_from_str("x"));
        const kel_obj_type_t *exc = raised([&] { kel_binary_set_val_array(c.code, buf, 0, v); });
        EXPECT_EQ(exc, c.fits ? nullptr : &kel_type_OverflowError) << (char)c.code << " " << c.value;
        // The buffer is read back only after a store that succeeded. For True the element read
        // back is the integer 1, which compares equal to True.
        if (c.fits) {
            kel_obj_t back = kel_binary_get_val_array(c.code, buf, 0);
            EXPECT_TRUE(kel_obj_equal(back, v)) << (char)c.code << " " << c.value;
        }
    }
    // A value of the wrong kind is a TypeError, as distinct from the OverflowError for an integer
    // out of range: a float is not truncated into an integer element, and None is not a number.
    EXPECT_EQ(raised([&] { kel_binary_set_val_array('i', buf, 0, kel_obj_new_float(1.5f)); }),
              &kel_type_TypeError);
    EXPECT_EQ(raised([&] { kel_binary_set_val_array('f', buf, 0, kel_const_none); }), &kel_type_TypeError);
}

// ---- Storage ---------------------------------------------------------------------------------

TEST_F(Arrays, AppendGrowsByEight) {
    kel_obj_array_t *a = KEL_OBJ_TO_PTR(kel_obj_new_array('h', 0));
    std::vector<size_t> capacities;
    for (int i = 0; i < 17; i++) {
        kel_obj_array_append_item(a, kel_obj_new_small_int(i - 8));
        // Capacity is the used slots plus the spare ones. Only changes are recorded: the 1st
        // append makes it 8, the 9th 16 and the 17th 24, so 17 appends are just enough to see
        // three growth steps.
        size_t cap = a->len + a->free;
        if (capacities.empty() || capacities.back() != cap) {
            capacities.push_back(cap);
        }
    }
    EXPECT_EQ(capacities, (std::vector<size_t>{8, 16, 24}));
    EXPECT_EQ(a->len, 17u);
    // The values run from -8 to 8, so the raw int16_t view also checks that negative elements are
    // stored in full.
    const int16_t *items = (const int16_t *)a->items;
    for (int i = 0; i < 17; i++) {
        EXPECT_EQ(items[i], i - 8);
    }
    // Index 17 is past len but inside the capacity of 24, so this reads allocated memory.
    EXPECT_EQ(items[17], 0); // spare slots are zeroed
}

TEST_F(Arrays, BorrowedStorageIsNeverReallocated) {
    // The array gets only the first four bytes; the 0xEE bytes after them show whether an append
    // writes past the borrowed part.
    byte memory[8] = {1, 2, 3, 4, 0xEE, 0xEE, 0xEE, 0xEE};
    kel_obj_t ba_in = kel_obj_new_bytearray_by_ref(4, memory);
    kel_obj_array_t *ba = KEL_OBJ_TO_PTR(ba_in);
    kel_obj_subscr(ba_in, kel_obj_new_small_int(0), kel_obj_new_small_int(9));
    EXPECT_EQ(memory[0], 9); // writes reach the memory while the size holds
    kel_obj_array_append_item(ba, kel_obj_new_small_int(5));
    EXPECT_NE(ba->items, (void *)memory); // growing moved the elements out
    EXPECT_EQ(memcmp(ba->items, "\x09\x02\x03\x04\x05", 5), 0);
    EXPECT_EQ(memory[4], 0xEE); // and left the borrowed memory alone
    // Once the elements have moved, the link to the caller's memory is gone: this store changes
    // the new block, and memory[1] keeps its 2.
    kel_obj_subscr(ba_in, kel_obj_new_small_int(1), kel_obj_new_small_int(7));
    EXPECT_EQ(memory[1], 2);

    // A record in the caller's frame, as drivers build them.
    kel_obj_array_t frame_ba;
    // The record itself lives on the C++ stack here, and only its first two bytes, 9 and 2, are
    // borrowed. Extending by three must copy them to a new block, so memory[2] still holds 3
    // afterwards.
    kel_obj_bytearray_init_by_ref(&frame_ba, 2, memory);
    kel_obj_array_extend_from(&frame_ba, kel_obj_new_bytes((const byte *)"xyz", 3));
    EXPECT_EQ(frame_ba.len, 5u);
    EXPECT_EQ(memcmp(frame_ba.items, "\x09\x02xyz", 5), 0);
    EXPECT_EQ(memory[2], 3);
}

TEST_F(Arrays, ViewFollowsItsOwnerAcrossReallocation) {
    kel_obj_t ba_in = kel_obj_new_bytearray(4, "abcd");
    kel_obj_t view = kel_call_function_1(KEL_OBJ_FROM_PTR(&kel_type_memoryview), ba_in);
    kel_obj_array_t *ba = KEL_OBJ_TO_PTR(ba_in);
    void *before = ba->items;
    // Going from 4 to 68 elements is meant to force the storage to move. The ASSERT below stops
    // the test if it did not, as the rest would then prove nothing.
    for (int i = 0; i < 64; i++) {
        kel_obj_array_append_item(ba, kel_obj_new_small_int('z'));
    }
    ASSERT_NE(ba->items, before);
    // Scribble over the old block's place with new allocations.
    for (int i = 0; i < 16; i++) {
        // Blocks of the old size are likely to reuse its place, so a view that had kept the old
        // pointer would meet 'Q' bytes.
        kel_obj_new_bytearray(4, "QQQQ");
    }
    // The store must show up in the owner's present storage, and the read of index 3 must still
    // give the original 'd'.
    kel_obj_subscr(view, kel_obj_new_small_int(1), kel_obj_new_small_int('B'));
    EXPECT_EQ(((byte *)ba->items)[1], 'B');
    EXPECT_TRUE(kel_obj_equal(kel_obj_subscr(view, kel_obj_new_small_int(3), KEL_OBJ_SENTINEL),
                              kel_obj_new_small_int('d')));
}

TEST_F(Arrays, RawMemoryViews) {
    uint16_t words[3] = {1, 2, 0xFFFF};
    // Without KEL_OBJ_ARRAY_FLAG in the typecode the view is read-only, and storing through it is
    // a TypeError. In kel_obj_subscr, KEL_OBJ_SENTINEL as the last argument asks for a read; any
    // other object here is a value to store.
    kel_obj_t ro = kel_obj_new_memoryview('H', 3, words);
    EXPECT_TRUE(kel_obj_equal(kel_obj_subscr(ro, kel_obj_new_small_int(2), KEL_OBJ_SENTINEL),
                              kel_obj_new_small_int(0xFFFF)));
    EXPECT_EQ(raised([&] { kel_obj_subscr(ro, kel_obj_new_small_int(0), kel_obj_new_small_int(5)); }),
              &kel_type_TypeError);
    // The flag is or'ed into the typecode to make the view writable. The view does not copy, so
    // the store lands in words itself.
    kel_obj_t rw = kel_obj_new_memoryview('H' | KEL_OBJ_ARRAY_FLAG, 3, words);
    kel_obj_subscr(rw, kel_obj_new_small_int(0), kel_obj_new_small_int(500));
    EXPECT_EQ(words[0], 500);
    kel_buffer_info_t info;
    // Asking for a writable buffer of a read-only view is reported by a false result, not by an
    // exception.
    EXPECT_FALSE(kel_get_buffer(ro, &info, KEL_BUFFER_WRITE));
    ASSERT_TRUE(kel_get_buffer(rw, &info, KEL_BUFFER_RW));
    EXPECT_EQ(info.buf, (void *)words);
    // The length is in bytes, three elements of two bytes each, and the typecode comes back
    // without the writable flag.
    EXPECT_EQ(info.len, 6u);
    EXPECT_EQ(info.typecode, 'H');
}

// ---- Scripts ---------------------------------------------------------------------------------

const char *const kScriptDir = TARVIK_SOURCE_DIR "/tests/py/arrays";

// Each script gets a fresh interpreter, so nothing one script binds can reach the next.
class ArrayScripts : public ::testing::TestWithParam<std::string> {
  protected:
    void SetUp() override { arrays_harness_start(); }
    void TearDown() override { containers_harness_end(); }
};

TEST_P(ArrayScripts, OutputMatchesExpected) {
    std::string base = std::string(kScriptDir) + "/" + GetParam();
    std::string src = read_file(base + ".py");
    std::string want = read_file(base + ".py.exp");
    // An empty source would run without output and pass against an empty .exp file.
    ASSERT_FALSE(src.empty()) << base;
    std::istringstream lines(src);
    for (std::string line; std::getline(lines, line);) {
        // The marker is 9 characters long and the rest of the line is run as Python, so "# needs:
        // import array" runs "import array". A '!' in the output counts as a missing feature and
        // skips the script. The statement runs in the same interpreter as the script that follows.
        if (line.compare(0, 9, "# needs: ") == 0) {
            std::string what = line.substr(9) + "\n";
            if (containers_harness_run(what).find('!') != std::string::npos) {
                GTEST_SKIP() << GetParam() << " needs " << what;
            }
        }
    }
    std::string got = containers_harness_run(src);
    // TARVIK_DUMP_OUTPUT=dir keeps what each script printed, for writing .exp files.
    if (const char *dir = getenv("TARVIK_DUMP_OUTPUT")) {
        // Written before the comparison, so the output is kept for failing scripts too.
        std::ofstream(std::string(dir) + "/" + GetParam() + ".out", std::ios::binary) << got;
    }
    // Line by line, so that a failure shows where the outputs part.
    std::istringstream e(want), g(got);
    std::string el, gl;
    // Both streams advance together. If they end on the same line the outputs match; if one ends
    // early or a line differs, that line is reported and the loop stops, since later lines would
    // mostly repeat the same shift. getline drops the line ends, so a missing final newline makes
    // no difference.
    for (int line = 1;; line++) {
        bool more_e = (bool)std::getline(e, el), more_g = (bool)std::getline(g, gl);
        if (!more_e && !more_g) {
            break;
        }
        if (!more_e || !more_g || el != gl) {
            ADD_FAILURE() << GetParam() << ".py output line " << line << "\n  got:      "
                          << (more_g ? gl : "<end of output>") << "\n  expected: "
                          << (more_e ? el : "<end of expected>");
            break;
        }
    }
}

// The script name becomes part of the test name, so it must be unique and consist of letters,
// digits and underscores, as googletest requires.
std::string ScriptName(const ::testing::TestParamInfo<std::string> &info) {
    return info.param;
}

// The directory is listed when the tests are registered, so a new script with its .exp file
// becomes a test without a change here.
INSTANTIATE_TEST_SUITE_P(Py, ArrayScripts, ::testing::ValuesIn(script_names(kScriptDir)), ScriptName);
// Without this, googletest reports a failure when the script list is empty and the suite has no
// instances.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(ArrayScripts);

} // namespace
