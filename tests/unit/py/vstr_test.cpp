// vstr_t: growth steps, fixed buffers, UTF-8 appends, insertion and cutting.
#include <gtest/gtest.h>

#include <string>

#include "py/nlr.h"
#include "py/obj.h"
#include "py/vstr.h"
#include "tests/unit/py/support/heap_fixture.h"

namespace {

// Checks a growable byte buffer by exact allocation sizes, resulting contents and the type of
// exception raised when an operation is refused. The tests share no buffer: each builds its own
// vstr_t on the stack, with storage from the fixture's heap or, in one case, a local array.
// Refusals go through raised(), which runs a callable under an nlr handler and gives the
// exception's type, or null when the callable returns normally.
template <typename F> const kel_obj_type_t *raised(F f) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        f();
        nlr_pop();
        return nullptr;
    }
    return ((kel_obj_base_t *)nlr.ret_val)->type;
}

std::string text(const vstr_t &v) {
    return std::string(v.buf, v.len);
}

class Vstr : public VmMemoryTest {};

TEST_F(Vstr, GrowsIn24ByteSteps) {
    vstr_t v;
    vstr_init(&v, 16);
    EXPECT_EQ(v.alloc, 16u);
    std::vector<size_t> allocs;
    for (int i = 0; i < 100; i++) {
        vstr_add_byte(&v, (byte)('a' + i % 26));
        // Records a size only when it changes, so the list shows each reallocation: 16 + 24 = 40,
        // and so on up to 112, the first step that holds 100 bytes.
        if (allocs.empty() || allocs.back() != v.alloc) {
            allocs.push_back(v.alloc);
        }
    }
    EXPECT_EQ(allocs, (std::vector<size_t>{16, 40, 64, 88, 112}));
    EXPECT_EQ(v.len, 100u);
    EXPECT_EQ(v.buf[99], 'a' + 99 % 26);
    vstr_clear(&v);
    EXPECT_EQ(v.buf, nullptr);
}

TEST_F(Vstr, InitialSizes) {
    vstr_t v;
    vstr_init(&v, 0);
    EXPECT_EQ(v.alloc, 1u);
    vstr_clear(&v);
    vstr_init_len(&v, 10);
    EXPECT_EQ(v.len, 10u);
    EXPECT_EQ(v.alloc, 11u);
    vstr_clear(&v);
    // One byte beyond the length is reserved (10 gives 11), so SIZE_MAX would wrap to 0 and must
    // raise instead.
    EXPECT_EQ(raised([] {
                  vstr_t w;
                  vstr_init_len(&w, SIZE_MAX);
              }),
              &kel_type_MemoryError);
}

TEST_F(Vstr, FixedBufferRefusesToGrow) {
    char storage[4];
    vstr_t v;
    vstr_init_fixed_buf(&v, sizeof(storage), storage);
    vstr_add_str(&v, "abcd");
    EXPECT_EQ(text(v), "abcd");
    EXPECT_EQ(raised([&] { vstr_add_byte(&v, 'e'); }), &kel_type_RuntimeError);
    // The four characters fill the storage, so even the terminator has no room.
    EXPECT_EQ(raised([&] { vstr_null_terminated_str(&v); }), &kel_type_RuntimeError);
    EXPECT_EQ(v.buf, storage);
    EXPECT_EQ(v.len, 4u);
}

TEST_F(Vstr, NullTerminationGrowsByOneWhenFull) {
    vstr_t v;
    vstr_init(&v, 3);
    vstr_add_strn(&v, "xyz", 3);
    EXPECT_STREQ(vstr_null_terminated_str(&v), "xyz");
    EXPECT_EQ(v.alloc, 4u);
    EXPECT_EQ(v.len, 3u);
    vstr_clear(&v);
}

TEST_F(Vstr, Utf8Appends) {
    vstr_t v;
    vstr_init(&v, 1);
    // Includes both sides of the length boundaries: 0x7FF takes two bytes and 0x800 three, 0xFFFF
    // three and 0x10000 four.
    for (unichar c : {0x41u, 0xE9u, 0x20ACu, 0x1F600u, 0x7FFu, 0x800u, 0xFFFFu, 0x10000u}) {
        vstr_add_char(&v, c);
    }
    EXPECT_EQ(text(v), "A\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\xdf\xbf\xe0\xa0\x80\xef\xbf\xbf\xf0\x90\x80\x80");
    vstr_clear(&v);
}

TEST_F(Vstr, InsertAndCut) {
    vstr_t v;
    vstr_init(&v, 4);
    vstr_add_str(&v, "hello");
    vstr_ins_byte(&v, 0, '>');
    vstr_ins_byte(&v, 100, '<'); // beyond the end: appended
    EXPECT_EQ(text(v), ">hello<");
    vstr_cut_out_bytes(&v, 1, 2);
    EXPECT_EQ(text(v), ">llo<");
    vstr_cut_out_bytes(&v, 3, 100); // fewer follow: truncate at pos
    EXPECT_EQ(text(v), ">ll");
    vstr_cut_out_bytes(&v, 3, 1); // at the end: no effect
    EXPECT_EQ(text(v), ">ll");
    vstr_cut_head_bytes(&v, 1);
    EXPECT_EQ(text(v), "ll");
    vstr_cut_tail_bytes(&v, 5);
    EXPECT_EQ(v.len, 0u);
    // Extending reserves room without changing len, so the printf below still writes from offset
    // 0.
    char *p = vstr_extend(&v, 10);
    EXPECT_EQ(p, v.buf + v.alloc - 10);
    vstr_printf(&v, "%d-%s", 12, "ab");
    EXPECT_EQ(text(v), "12-ab");
    vstr_clear(&v);
}

} // namespace
