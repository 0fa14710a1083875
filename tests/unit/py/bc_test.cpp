// The byte-level encodings of the bytecode format: var-uints, the signed
// small-int operand, jump offsets, the prelude's signature and size header,
// and the line-number table. Compiled module files depend on every byte.
#include <gtest/gtest.h>

#include <vector>

#include "py/bc.h"

namespace {

std::vector<uint8_t> uint_bytes(size_t v) {
    uint8_t buf[8];
    size_t n = kel_encode_uint_buf(buf, v);
    return std::vector<uint8_t>(buf, buf + n);
}

std::vector<uint8_t> sint_bytes(int32_t v) {
    uint8_t buf[8];
    size_t n = kel_encode_sint_buf(buf, v);
    return std::vector<uint8_t>(buf, buf + n);
}

TEST(BcVarUint, EncodesMinimalBigEndianGroups) {
    struct {
        size_t v;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {0, {0x00}},
        {1, {0x01}},
        {127, {0x7F}},
        {128, {0x81, 0x00}},
        {300, {0x82, 0x2C}},
        {16383, {0xFF, 0x7F}},
        {16384, {0x81, 0x80, 0x00}},
        {0xFFFFFFFFu, {0x8F, 0xFF, 0xFF, 0xFF, 0x7F}},
    };
    for (auto &c : cases) {
        EXPECT_EQ(uint_bytes(c.v), c.bytes) << c.v;
        const uint8_t *p = c.bytes.data();
        EXPECT_EQ(kel_decode_uint_value(p), c.v);
        EXPECT_EQ(kel_decode_uint_skip(p), p + c.bytes.size());
        EXPECT_EQ(kel_decode_uint(&p), c.v);
        EXPECT_EQ(p, c.bytes.data() + c.bytes.size());
    }
}

TEST(BcVarUint, AllocatorReceivesExactByteCount) {
    struct Sink {
        uint8_t buf[8];
        size_t asked;
    } sink = {{0}, 0};
    kel_encode_uint(
        &sink,
        [](void *env, size_t n) -> uint8_t * {
            Sink *s = static_cast<Sink *>(env);
            s->asked = n;
            return s->buf;
        },
        300);
    EXPECT_EQ(sink.asked, 2u);
    EXPECT_EQ(sink.buf[0], 0x82);
    EXPECT_EQ(sink.buf[1], 0x2C);
    // A NULL write pointer means "count only": nothing is written.
    kel_encode_uint(
        nullptr, [](void *, size_t) -> uint8_t * { return nullptr; }, 300);
}

TEST(BcVarInt, SignBitOfFirstGroupMatchesValue) {
    struct {
        int32_t v;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {0, {0x00}},
        {48, {0x30}},
        {63, {0x3F}},
        {64, {0x80, 0x40}}, // 0x40 would read as negative: extra 0x00 group
        {-1, {0x7F}},
        {-17, {0x6F}},
        {-64, {0x40}},
        {-65, {0xFF, 0x3F}}, // 0x3F would read as positive: extra 0x7F group
        {1000, {0x87, 0x68}},
        {(1 << 30) - 1, {0x83, 0xFF, 0xFF, 0xFF, 0x7F}},
        {-(1 << 30), {0xFC, 0x80, 0x80, 0x80, 0x00}},
    };
    for (auto &c : cases) {
        EXPECT_EQ(sint_bytes(c.v), c.bytes) << c.v;
        const uint8_t *p = c.bytes.data();
        EXPECT_EQ(kel_decode_sint(&p), c.v);
        EXPECT_EQ(p, c.bytes.data() + c.bytes.size());
    }
}

TEST(BcOffset, SignedAndUnsignedForms) {
    struct {
        uint8_t op;
        std::vector<uint8_t> bytes;
        int32_t offset;
    } cases[] = {
        {KEL_BC_JUMP, {0x40}, 0},
        {KEL_BC_JUMP, {0x00}, -64},
        {KEL_BC_JUMP, {0x7F}, 63},
        {KEL_BC_JUMP, {0x80, 0x80}, 0},               // 0x4000 biased
        {KEL_BC_POP_JUMP_IF_FALSE, {0xFF, 0x7F}, -1}, // 0x3FFF
        {KEL_BC_FOR_ITER, {0x7F}, 127},
        {KEL_BC_FOR_ITER, {0x80, 0x01}, 128},
        {KEL_BC_SETUP_EXCEPT, {0xFF, 0xFF}, 32767},
    };
    for (auto &c : cases) {
        const uint8_t *p = c.bytes.data();
        EXPECT_EQ(kel_bc_decode_offset(c.op, &p), c.offset);
        EXPECT_EQ(p, c.bytes.data() + c.bytes.size());
    }
}

TEST(BcOpcodes, FormatClassesAndLengths) {
    struct {
        std::vector<uint8_t> code;
        kel_bc_format_t format;
    } cases[] = {
        {{KEL_BC_LOAD_NAME, 0x82, 0x2C}, KEL_BC_FORMAT_QSTR},
        {{KEL_BC_LOAD_CONST_SMALL_INT, 0x80, 0x40}, KEL_BC_FORMAT_VAR_UINT},
        {{KEL_BC_MAKE_CLOSURE, 0x01, 0x03}, KEL_BC_FORMAT_VAR_UINT},
        {{KEL_BC_UNWIND_JUMP, 0x45, 0x82}, KEL_BC_FORMAT_OFFSET},
        {{KEL_BC_JUMP, 0x80, 0x80}, KEL_BC_FORMAT_OFFSET},
        {{KEL_BC_FOR_ITER, 0x05}, KEL_BC_FORMAT_OFFSET},
        {{KEL_BC_RETURN_VALUE}, KEL_BC_FORMAT_BYTE},
        {{0xB3}, KEL_BC_FORMAT_BYTE},
    };
    for (auto &c : cases) {
        size_t size = 0;
        EXPECT_EQ(kel_opcode_format(c.code.data(), &size), c.format);
        EXPECT_EQ(size, c.code.size()) << kel_bc_opcode_name(c.code[0]);
    }
    EXPECT_STREQ(kel_bc_opcode_name(0x11), "LOAD_NAME");
    EXPECT_STREQ(kel_bc_opcode_name(0xAF), "LOAD_CONST_SMALL_INT_MULTI");
    EXPECT_STREQ(kel_bc_opcode_name(0xF9), "BINARY_OP_MULTI");
    EXPECT_EQ(kel_bc_opcode_name(0x41), nullptr);
    EXPECT_EQ(kel_bc_opcode_name(0xD4), nullptr);
    EXPECT_EQ(kel_bc_opcode_name(0xFA), nullptr);
}

std::vector<uint8_t> sig_bytes(const kel_bytecode_sig_t &s) {
    uint8_t buf[KEL_BC_PRELUDE_MAX_BYTES];
    size_t n = kel_bytecode_encode_sig(buf, &s);
    return std::vector<uint8_t>(buf, buf + n);
}

TEST(BcPrelude, SignatureBitLayout) {
    // n_state 1, nothing else: the single byte 0.
    EXPECT_EQ(sig_bytes({1, 0, 0, 0, 0, 0}), std::vector<uint8_t>({0x00}));
    // S=3 E=1 A=2: xSSSSEAA = 0 0011 1 10.
    EXPECT_EQ(sig_bytes({4, 1, 0, 2, 0, 0}), std::vector<uint8_t>({0x1E}));
    // S=16 needs a second byte: S bit 4 lands in bit 4 of byte 1.
    EXPECT_EQ(sig_bytes({17, 0, 0, 0, 0, 0}), std::vector<uint8_t>({0x80, 0x10}));
    // A generator (F bit 0 in bit 6 of byte 1) with one default (D bit 0).
    EXPECT_EQ(sig_bytes({2, 0, KEL_SCOPE_FLAG_GENERATOR, 1, 0, 1}),
              std::vector<uint8_t>({0x89, 0x41}));
    // One keyword-only argument (K bit 0 in bit 3) and A=4 (A bit 2 in bit 2).
    EXPECT_EQ(sig_bytes({1, 0, 0, 4, 1, 0}), std::vector<uint8_t>({0x80, 0x0C}));
}

TEST(BcPrelude, SignatureRoundTrips) {
    kel_bytecode_sig_t cases[] = {
        {1, 0, 0, 0, 0, 0},
        {300, 5, 0x1F, 17, 3, 9},
        {65536, 127, 0x0A, 255, 255, 255},
        {2, 2, KEL_SCOPE_FLAG_VARARGS | KEL_SCOPE_FLAG_VARKEYWORDS, 1, 1, 0},
    };
    for (auto &c : cases) {
        std::vector<uint8_t> b = sig_bytes(c);
        const uint8_t *p = b.data();
        kel_bytecode_sig_t d;
        kel_bytecode_decode_sig(&p, &d);
        EXPECT_EQ(p, b.data() + b.size());
        EXPECT_EQ(d.n_state, c.n_state);
        EXPECT_EQ(d.n_exc_stack, c.n_exc_stack);
        EXPECT_EQ(d.scope_flags, c.scope_flags);
        EXPECT_EQ(d.n_pos_args, c.n_pos_args);
        EXPECT_EQ(d.n_kwonly_args, c.n_kwonly_args);
        EXPECT_EQ(d.n_def_pos_args, c.n_def_pos_args);
    }
}

TEST(BcPrelude, SizeHeader) {
    struct {
        size_t n_info, n_cell;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {0, 0, {0x00}},        {5, 0, {0x0A}},       {5, 1, {0x0B}},          {63, 1, {0x7F}},
        {64, 0, {0x80, 0x02}}, {1, 2, {0x82, 0x01}}, {4095, 3, {0xFF, 0x7F}},
    };
    for (auto &c : cases) {
        uint8_t buf[KEL_BC_PRELUDE_MAX_BYTES];
        size_t n = kel_bytecode_encode_size(buf, c.n_info, c.n_cell);
        EXPECT_EQ(std::vector<uint8_t>(buf, buf + n), c.bytes) << c.n_info << "/" << c.n_cell;
        const uint8_t *p = buf;
        size_t i = 99, cc = 99;
        kel_bytecode_decode_size(&p, &i, &cc);
        EXPECT_EQ(i, c.n_info);
        EXPECT_EQ(cc, c.n_cell);
        EXPECT_EQ(p, buf + n);
    }
}

TEST(BcPrelude, DecodesEveryPart) {
    // def f(a, b): one cell (local 1), name index 3, args 4 and 5, a
    // two-entry line table, then the bytecode.
    const uint8_t code[] = {
        0x1A,             // S=3 E=0 A=2
        0x0B,             // n_info 5, n_cell 1
        0x03, 0x04, 0x05, // name, two argument names
        0x61, 0x03,       // line table: +1 byte +3 lines; +3 bytes
        0x01,             // cell: local 1
        0x51, 0x63,       // LOAD_CONST_NONE RETURN_VALUE
    };
    kel_bytecode_prelude_t pr;
    kel_bytecode_prelude_decode(code, &pr);
    EXPECT_EQ(pr.sig.n_state, 4u);
    EXPECT_EQ(pr.sig.n_pos_args, 2u);
    EXPECT_EQ(pr.n_info, 5u);
    EXPECT_EQ(pr.n_cell, 1u);
    EXPECT_EQ(pr.name_index, 3u);
    EXPECT_EQ(pr.arg_names, code + 3);
    EXPECT_EQ(pr.line_info, code + 5);
    EXPECT_EQ(pr.line_info_top, code + 7);
    EXPECT_EQ(pr.cells, code + 7);
    EXPECT_EQ(pr.bytecode, code + 8);

    kel_bytecode_prelude_t pc;
    ASSERT_TRUE(kel_bytecode_prelude_decode_checked(code, sizeof(code), &pc));
    EXPECT_EQ(pc.bytecode, pr.bytecode);
    // Truncations anywhere inside the prelude are refused, not read past.
    for (size_t len = 0; len < 8; len++) {
        EXPECT_FALSE(kel_bytecode_prelude_decode_checked(code, len, &pc)) << len;
    }
    // A signature that never ends is refused too.
    const uint8_t endless[16] = {0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80,
                                 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80};
    EXPECT_FALSE(kel_bytecode_prelude_decode_checked(endless, sizeof(endless), &pc));
}

TEST(BcLineInfo, DecodesBothEntryForms) {
    const uint8_t tab[] = {0x7F, 0x95, 0x07, 0x80, 0x01};
    const uint8_t *p = tab;
    kel_code_lineinfo_t e = kel_bytecode_decode_lineinfo(&p);
    EXPECT_EQ(e.bc_increment, 31u);
    EXPECT_EQ(e.line_increment, 3u);
    e = kel_bytecode_decode_lineinfo(&p);
    EXPECT_EQ(e.bc_increment, 5u);
    EXPECT_EQ(e.line_increment, 0x107u);
    e = kel_bytecode_decode_lineinfo(&p);
    EXPECT_EQ(e.bc_increment, 0u);
    EXPECT_EQ(e.line_increment, 1u);
    EXPECT_EQ(p, tab + sizeof(tab));
}

TEST(BcLineInfo, SourceLineOfOffset) {
    // Line 1 for bytes 0-1, line 3 for bytes 2-6, line 10 from byte 7 on.
    const uint8_t tab[] = {0x42, 0x85, 0x07};
    const uint8_t *top = tab + sizeof(tab);
    struct {
        size_t off, line;
    } cases[] = {{0, 1}, {1, 1}, {2, 3}, {6, 3}, {7, 10}, {100, 10}};
    for (auto &c : cases) {
        EXPECT_EQ(kel_bytecode_get_source_line(tab, top, c.off), c.line) << c.off;
    }
    // An empty table (optimisation level 3) reports line 1 everywhere.
    EXPECT_EQ(kel_bytecode_get_source_line(tab, tab, 50), 1u);
}

} // namespace
