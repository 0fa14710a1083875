// The bytecode emitter driven directly, as the compiler drives it: passes 2,
// 3 and 4 (repeated until sizes settle) over one hand-made scope. Each test
// checks the exact bytes of a finished code block.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "py/bc.h"
#include "py/emitbc.h"
#include "py/gc.h"
#include "py/lexer.h"
#include "py/malloc.h"
#include "py/nlr.h"
#include "py/obj.h"
#include "py/qstr.h"
#include "py/state.h"
#include "tests/unit/py/support/heap_fixture.h"

namespace {

typedef std::vector<uint8_t> bytes_t;

class EmitTest : public VmMemoryTest {
  protected:
    void SetUp() override {
        VmMemoryTest::SetUp();
        qstr_init();
        kel_emit_common_init(&common, qstr_from_str("test.py"));
        current = this;
        gc_register_root_hook(collect_common);
    }

    void TearDown() override {
        gc_unregister_root_hook(collect_common);
        current = nullptr;
        VmMemoryTest::TearDown();
    }

    // gtest keeps the fixture on the C heap, where the collector does not
    // look: the emitter's shared state (its qstr and constant tables are on
    // the heap) is shown to every collection through a root hook.
    static EmitTest *current;
    static void collect_common(void) {
        gc_collect_root((void **)&current->common, sizeof(current->common) / sizeof(void *));
    }

    // A function-like scope with the given counts; no parent.
    scope_t *new_scope(scope_kind_t kind, qstr name, uint16_t num_locals) {
        scope_t *s = scope_new(kind, KEL_PARSE_NODE_NULL, KEL_EMIT_OPT_NONE);
        s->simple_name = name;
        s->num_locals = num_locals;
        return s;
    }

    // Runs passes 2-4 over body; returns the finished block's bytes.
    bytes_t run(scope_t *scope, size_t n_labels, const std::function<void(emit_t *)> &body) {
        emit_t *emit = emit_bc_new(&common);
        emit_bc_set_max_num_labels(emit, n_labels ? n_labels : 1);
        emit_passes = 0;
        for (int pass = KEL_PASS_STACK_SIZE; pass <= KEL_PASS_EMIT; pass++) {
            bool done;
            do {
                common.pass = (pass_kind_t)pass;
                if (pass == KEL_PASS_CODE_SIZE) {
                    common.children = m_new0(kel_raw_code_t *, common.ct_cur_child + 1);
                }
                common.ct_cur_child = 0;
                kel_emit_bc_start_pass(emit, (pass_kind_t)pass, scope);
                body(emit);
                done = kel_emit_bc_end_pass(emit);
                if (pass == KEL_PASS_EMIT) {
                    emit_passes++;
                }
            } while (pass == KEL_PASS_EMIT && !done);
        }
        emit_bc_free(emit);
        const kel_raw_code_t *rc = scope->raw_code;
        EXPECT_EQ(rc->kind, KEL_CODE_BYTECODE);
        return bytes_t(rc->fun_data, rc->fun_data + rc->fun_data_len);
    }

    // The bytecode part of a block (after the prelude).
    static bytes_t bytecode_of(const bytes_t &block) {
        kel_bytecode_prelude_t pr;
        EXPECT_TRUE(kel_bytecode_prelude_decode_checked(block.data(), block.size(), &pr));
        return bytes_t(pr.bytecode, block.data() + block.size());
    }

    kel_emit_common_t common;
    int emit_passes = 0;
};

EmitTest *EmitTest::current;

TEST_F(EmitTest, ModuleAssignment) {
    // x = 1: load 1, store name x, load None, return.
    scope_t *s = new_scope(SCOPE_MODULE, KEL_QSTR__lt_module_gt_, 0);
    qstr x = qstr_from_str("x");
    bytes_t b = run(s, 0, [&](emit_t *e) {
        kel_emit_bc_load_const_small_int(e, 1);
        kel_emit_bc_store_global(e, x, KEL_EMIT_IDOP_GLOBAL_NAME);
        kel_emit_bc_load_const_tok(e, KEL_TOKEN_KW_NONE);
        kel_emit_bc_return_value(e);
    });
    // Signature 00 (n_state 1), size 02 (n_info 1), name index 1, then
    // 81 (1), 16 02 (STORE_NAME x at index 2), 51, 63.
    EXPECT_EQ(b, bytes_t({0x00, 0x02, 0x01, 0x81, 0x16, 0x02, 0x51, 0x63}));
    EXPECT_EQ(s->stack_size, 1);
}

TEST_F(EmitTest, EmptyScopeStillHasOneStateSlot) {
    scope_t *s = new_scope(SCOPE_FUNCTION, qstr_from_str("f"), 0);
    bytes_t b = run(s, 0, [&](emit_t *e) { (void)e; });
    kel_bytecode_prelude_t pr;
    ASSERT_TRUE(kel_bytecode_prelude_decode_checked(b.data(), b.size(), &pr));
    EXPECT_EQ(pr.sig.n_state, 1u);
    EXPECT_EQ(b[0], 0x00);
}

TEST_F(EmitTest, SmallIntConstants) {
    scope_t *s = new_scope(SCOPE_FUNCTION, qstr_from_str("f"), 0);
    bytes_t b = run(s, 0, [&](emit_t *e) {
        static const kel_int_t vals[] = {47, -16, 48, -17, 64, -65, 0, (1 << 30) - 1};
        for (kel_int_t v : vals) {
            kel_emit_bc_load_const_small_int(e, v);
            kel_emit_bc_pop_top(e);
        }
    });
    EXPECT_EQ(bytecode_of(b), bytes_t({0xAF, 0x59, 0x70, 0x59, 0x22, 0x30, 0x59, 0x22, 0x6F,
                                       0x59, 0x22, 0x80, 0x40, 0x59, 0x22, 0xFF, 0x3F, 0x59,
                                       0x80, 0x59, 0x22, 0x83, 0xFF, 0xFF, 0xFF, 0x7F, 0x59}));
}

TEST_F(EmitTest, LocalsBeyondSixteenUseTheOperandForm) {
    scope_t *s = new_scope(SCOPE_FUNCTION, qstr_from_str("f"), 17);
    bytes_t b = run(s, 0, [&](emit_t *e) {
        kel_emit_bc_load_local(e, KEL_QSTR_, 15, KEL_EMIT_IDOP_LOCAL_FAST);
        kel_emit_bc_load_local(e, KEL_QSTR_, 16, KEL_EMIT_IDOP_LOCAL_FAST);
        kel_emit_bc_store_local(e, KEL_QSTR_, 16, KEL_EMIT_IDOP_LOCAL_FAST);
        kel_emit_bc_store_local(e, KEL_QSTR_, 15, KEL_EMIT_IDOP_LOCAL_FAST);
        kel_emit_bc_load_local(e, KEL_QSTR_, 2, KEL_EMIT_IDOP_LOCAL_DEREF);
        kel_emit_bc_store_local(e, KEL_QSTR_, 2, KEL_EMIT_IDOP_LOCAL_DEREF);
        kel_emit_bc_delete_local(e, KEL_QSTR_, 0, KEL_EMIT_IDOP_LOCAL_FAST);
        kel_emit_bc_delete_local(e, KEL_QSTR_, 3, KEL_EMIT_IDOP_LOCAL_DEREF);
    });
    EXPECT_EQ(bytecode_of(b), bytes_t({0xBF, 0x24, 0x10, 0x26, 0x10, 0xCF, 0x25, 0x02, 0x27, 0x02,
                                       0x28, 0x00, 0x29, 0x03}));
    // 17 locals plus a stack depth of 2.
    kel_bytecode_prelude_t pr;
    ASSERT_TRUE(kel_bytecode_prelude_decode_checked(b.data(), b.size(), &pr));
    EXPECT_EQ(pr.sig.n_state, 19u);
}

TEST_F(EmitTest, DeletionStoresNull) {
    scope_t *s = new_scope(SCOPE_FUNCTION, qstr_from_str("f"), 0);
    qstr a = qstr_from_str("a");
    bytes_t b = run(s, 0, [&](emit_t *e) {
        kel_emit_bc_load_const_tok(e, KEL_TOKEN_KW_NONE);
        kel_emit_bc_attr(e, a, KEL_EMIT_ATTR_DELETE);
        kel_emit_bc_load_const_tok(e, KEL_TOKEN_KW_NONE);
        kel_emit_bc_load_const_small_int(e, 0);
        kel_emit_bc_subscr(e, KEL_EMIT_SUBSCR_DELETE);
    });
    // a is qstr index 2 (file 0, f 1).
    EXPECT_EQ(bytecode_of(b),
              bytes_t({0x51, 0x53, 0x5A, 0x18, 0x02, 0x51, 0x80, 0x53, 0x5B, 0x56}));
}

TEST_F(EmitTest, JumpFormBoundaries) {
    // A backward JUMP fits one offset byte while the target is at most 64
    // bytes behind the end of the 2-byte instruction.
    for (int filler : {62, 63}) {
        scope_t *s = new_scope(SCOPE_FUNCTION, qstr_from_str("f"), 0);
        bytes_t bc = bytecode_of(run(s, 1, [&](emit_t *e) {
            kel_emit_bc_label_assign(e, 0);
            for (int i = 0; i < filler; i++) {
                kel_emit_bc_rot_two(e);
            }
            kel_emit_bc_jump(e, 0);
        }));
        if (filler == 62) {
            EXPECT_EQ(bytes_t(bc.begin() + 62, bc.end()), bytes_t({0x42, 0x00})); // -64 + 0x40
        } else {
            // -66 from the end of the 3-byte form, biased by 0x4000: 0x3FBE.
            EXPECT_EQ(bytes_t(bc.begin() + 63, bc.end()), bytes_t({0x42, 0xBE, 0x7F}));
        }
    }
    // A forward jump is sized from the previous pass's label offsets, which
    // count the jump itself in its long form: so the short form is chosen
    // up to a true distance of 62 (signed) or 126 (unsigned), and one byte
    // more keeps the long form even though the short one would just fit.
    for (int extra : {0, 1}) {
        scope_t *s = new_scope(SCOPE_FUNCTION, qstr_from_str("f"), 0);
        bytes_t bc = bytecode_of(run(s, 2, [&](emit_t *e) {
            kel_emit_bc_load_const_tok(e, KEL_TOKEN_KW_TRUE);
            kel_emit_bc_pop_jump_if(e, false, 0);
            for (int i = 0; i < 62 + extra; i++) {
                kel_emit_bc_rot_two(e);
            }
            kel_emit_bc_label_assign(e, 0);
            kel_emit_bc_load_const_tok(e, KEL_TOKEN_KW_NONE);
            kel_emit_bc_get_iter(e, true);
            kel_emit_bc_for_iter(e, 1);
            kel_emit_bc_pop_top(e);
            for (int i = 0; i < 125 + extra; i++) {
                kel_emit_bc_rot_two(e);
            }
            kel_emit_bc_label_assign(e, 1);
            kel_emit_bc_for_iter_end(e);
        }));
        size_t fi = 1 + (extra ? 3 : 2) + 62 + extra + 2; // FOR_ITER offset
        if (extra == 0) {
            EXPECT_EQ(bytes_t(bc.begin() + 1, bc.begin() + 3), bytes_t({0x44, 0x7E}));
            EXPECT_EQ(bytes_t(bc.begin() + fi, bc.begin() + fi + 2), bytes_t({0x4B, 0x7E}));
        } else {
            // 63 + 0x4000 and 127, from the end of the 3-byte forms.
            EXPECT_EQ(bytes_t(bc.begin() + 1, bc.begin() + 4), bytes_t({0x44, 0xBF, 0x80}));
            EXPECT_EQ(bytes_t(bc.begin() + fi, bc.begin() + fi + 3), bytes_t({0x4B, 0xFF, 0x00}));
        }
    }
}

// Targets of every jump in a bytecode block, as absolute offsets.
static std::vector<size_t> jump_targets(const bytes_t &bc) {
    std::vector<size_t> t;
    const uint8_t *p = bc.data();
    const uint8_t *end = p + bc.size();
    while (p < end) {
        size_t size;
        kel_bc_format_t f = kel_opcode_format(p, &size);
        if (f == KEL_BC_FORMAT_OFFSET) {
            const uint8_t *q = p + 1;
            int32_t off = kel_bc_decode_offset(p[0], &q);
            t.push_back((size_t)(q + off - bc.data()));
        }
        p += size;
    }
    return t;
}

TEST_F(EmitTest, ShrinkingCodeRunsAnotherEmitPass) {
    // An outer forward jump over 25 inner forward jumps: with every inner
    // jump counted as 3 bytes (pass 2) the outer distance is 76, so the
    // code-size pass picks its long form; once the inner jumps are short the
    // distance is 50 and the emit pass has to run again.
    scope_t *s = new_scope(SCOPE_FUNCTION, qstr_from_str("f"), 0);
    bytes_t bc = bytecode_of(run(s, 26, [&](emit_t *e) {
        kel_emit_bc_jump(e, 0);
        for (size_t i = 1; i <= 25; i++) {
            kel_emit_bc_label_assign(e, i);
            kel_emit_bc_jump(e, i + 1 <= 25 ? i + 1 : 0);
            // Dead until the next label: nothing else.
        }
        kel_emit_bc_label_assign(e, 0);
    }));
    EXPECT_GE(emit_passes, 2);
    // Final layout: 26 two-byte jumps, the last target just past them.
    ASSERT_EQ(bc.size(), 52u);
    std::vector<size_t> t = jump_targets(bc);
    ASSERT_EQ(t.size(), 26u);
    EXPECT_EQ(t[0], 52u);
    for (size_t i = 1; i < 25; i++) {
        EXPECT_EQ(t[i], 2 * (i + 1)) << i;
    }
    EXPECT_EQ(t[25], 52u);
}

TEST_F(EmitTest, DeadCodeIsDroppedButAccounted) {
    scope_t *s = new_scope(SCOPE_FUNCTION, qstr_from_str("f"), 0);
    bytes_t bc = bytecode_of(run(s, 1, [&](emit_t *e) {
        kel_emit_bc_load_const_tok(e, KEL_TOKEN_KW_NONE);
        kel_emit_bc_return_value(e);
        // Unreachable: accounted for the stack, never stored.
        kel_emit_bc_load_const_small_int(e, 5);
        kel_emit_bc_load_const_small_int(e, 6);
        kel_emit_bc_pop_top(e);
        kel_emit_bc_pop_top(e);
        kel_emit_bc_label_assign(e, 0);
        kel_emit_bc_load_const_tok(e, KEL_TOKEN_KW_TRUE);
        kel_emit_bc_return_value(e);
    }));
    EXPECT_EQ(bc, bytes_t({0x51, 0x63, 0x52, 0x63}));
    EXPECT_EQ(s->stack_size, 2);
}

TEST_F(EmitTest, UnwindJumpEncodings) {
    scope_t *s = new_scope(SCOPE_FUNCTION, qstr_from_str("f"), 0);
    bytes_t bc = bytecode_of(run(s, 3, [&](emit_t *e) {
        kel_emit_bc_label_assign(e, 0);
        kel_emit_bc_unwind_jump(e, 1 | KEL_EMIT_BREAK_FROM_FOR, 0); // 59 59 59 59 42 xx
        kel_emit_bc_label_assign(e, 1);
        kel_emit_bc_unwind_jump(e, 2 | KEL_EMIT_BREAK_FROM_FOR, 2); // 40 xx 82
        kel_emit_bc_label_assign(e, 2);
        kel_emit_bc_unwind_jump(e, 0, 1); // 40 xx 01
    }));
    // Offsets: first jump ends at 6 -> target 6 (+0); second ends at 8
    // (its byte at 8) -> target 9 (+1); third at 9, offset bytes end at 11
    // -> target 0 (-11).
    EXPECT_EQ(bc,
              bytes_t({0x59, 0x59, 0x59, 0x59, 0x42, 0x40, 0x40, 0x41, 0x82, 0x40, 0x35, 0x01}));
}

TEST_F(EmitTest, LineTable) {
    struct {
        std::vector<std::pair<int, size_t>> steps; // (bytes of code, then set line)
        bytes_t table;
    } cases[] = {
        // +1 line after 1 byte: 0 01 00001.
        {{{1, 2}}, {0x21}},
        // 7 lines at 2 bytes: the two-byte form 1 000 0010, 0000 0111.
        {{{2, 8}}, {0x82, 0x07}},
        // 3000 lines at once: 2047 then 953.
        {{{1, 3001}}, {0xF1, 0xFF, 0x80 | 0x30, 0xB9}},
        // 40 bytes then 2 lines: 31 bytes, then 9 bytes with the lines.
        {{{40, 3}}, {0x1F, 0x49}},
        // A line that does not advance writes nothing.
        {{{3, 1}}, {}},
    };
    for (auto &c : cases) {
        scope_t *s = new_scope(SCOPE_FUNCTION, qstr_from_str("f"), 0);
        bytes_t b = run(s, 0, [&](emit_t *e) {
            for (auto &st : c.steps) {
                for (int i = 0; i < st.first; i++) {
                    kel_emit_bc_rot_two(e);
                }
                kel_emit_bc_set_source_line(e, st.second);
            }
        });
        kel_bytecode_prelude_t pr;
        ASSERT_TRUE(kel_bytecode_prelude_decode_checked(b.data(), b.size(), &pr));
        EXPECT_EQ(bytes_t(pr.line_info, pr.line_info_top), c.table);
        size_t last_line = c.steps.back().second > 1 ? c.steps.back().second : 1;
        EXPECT_EQ(kel_bytecode_get_source_line(pr.line_info, pr.line_info_top, 10000), last_line);
    }
}

TEST_F(EmitTest, OptimisationLevel3DropsLineTable) {
    KEL_STATE_VM(kel_optimise_value) = 3;
    scope_t *s = new_scope(SCOPE_FUNCTION, qstr_from_str("f"), 0);
    bytes_t b = run(s, 0, [&](emit_t *e) {
        kel_emit_bc_rot_two(e);
        kel_emit_bc_set_source_line(e, 5);
    });
    KEL_STATE_VM(kel_optimise_value) = 0;
    kel_bytecode_prelude_t pr;
    ASSERT_TRUE(kel_bytecode_prelude_decode_checked(b.data(), b.size(), &pr));
    EXPECT_EQ(pr.line_info, pr.line_info_top);
}

TEST_F(EmitTest, ArgumentNamesAndCells) {
    // def f(a, b) where b is captured: a cell with local number 1.
    scope_t *s = new_scope(SCOPE_FUNCTION, qstr_from_str("f"), 2);
    qstr a = qstr_from_str("a"), bq = qstr_from_str("b");
    id_info_t *ia = scope_find_or_add_id(s, a, ID_INFO_KIND_LOCAL, nullptr);
    ia->flags = ID_FLAG_IS_PARAM;
    ia->local_num = 0;
    id_info_t *ib = scope_find_or_add_id(s, bq, ID_INFO_KIND_CELL, nullptr);
    ib->flags = ID_FLAG_IS_PARAM;
    ib->local_num = 1;
    s->num_pos_args = 2;
    bytes_t b = run(s, 0, [&](emit_t *e) {
        kel_emit_bc_load_const_tok(e, KEL_TOKEN_KW_NONE);
        kel_emit_bc_return_value(e);
    });
    // n_state 3 -> S=2; A=2: 0x12. n_info 3, n_cell 1: 0x07. Name f=1,
    // args a=2 b=3, cell 1, then the code.
    EXPECT_EQ(b, bytes_t({0x12, 0x07, 0x01, 0x02, 0x03, 0x01, 0x51, 0x63}));
}

TEST_F(EmitTest, ClosedOverSlotsHaveStarNames) {
    // A closure's first argument slot is its captured cell: no parameter
    // has local number 0, so the name written there is "*".
    scope_t *s = new_scope(SCOPE_FUNCTION, qstr_from_str("inner"), 1);
    id_info_t *x = scope_find_or_add_id(s, qstr_from_str("x"), ID_INFO_KIND_FREE, nullptr);
    x->local_num = 0;
    s->num_pos_args = 1;
    bytes_t b = run(s, 0, [&](emit_t *e) {
        kel_emit_bc_load_local(e, KEL_QSTR_, 0, KEL_EMIT_IDOP_LOCAL_DEREF);
        kel_emit_bc_return_value(e);
    });
    kel_bytecode_prelude_t pr;
    ASSERT_TRUE(kel_bytecode_prelude_decode_checked(b.data(), b.size(), &pr));
    size_t idx = kel_decode_uint_value(pr.arg_names);
    kel_map_elem_t *el =
        kel_map_lookup(&common.qstr_map, KEL_OBJ_NEW_QSTR(KEL_QSTR__star_), KEL_MAP_LOOKUP);
    ASSERT_NE(el, nullptr);
    EXPECT_EQ(idx, (size_t)KEL_OBJ_SMALL_INT_VALUE(el->value));
}

TEST_F(EmitTest, CallsAndStackAccounting) {
    scope_t *s = new_scope(SCOPE_FUNCTION, qstr_from_str("f"), 0);
    qstr m = qstr_from_str("m");
    bytes_t bc = bytecode_of(run(s, 0, [&](emit_t *e) {
        // f(1, k=2)
        kel_emit_bc_load_null(e);
        kel_emit_bc_load_const_small_int(e, 1);
        kel_emit_bc_load_const_str(e, m);
        kel_emit_bc_load_const_small_int(e, 2);
        kel_emit_bc_call_function(e, 1, 1, 0);
        // o.m(*a): load_method pushes 2 slots, star map is one more word.
        kel_emit_bc_load_method(e, m, false);
        kel_emit_bc_load_null(e);
        kel_emit_bc_load_const_small_int(e, 1);
        kel_emit_bc_call_method(e, 1, 0, KEL_EMIT_STAR_FLAG_SINGLE);
        kel_emit_bc_pop_top(e);
    }));
    // m is qstr index 2.
    EXPECT_EQ(bc, bytes_t({0x53, 0x81, 0x10, 0x02, 0x82, 0x34, 0x82, 0x01, 0x14, 0x02, 0x53, 0x81,
                           0x37, 0x01, 0x59}));
    EXPECT_EQ(s->stack_size, 4);
}

TEST_F(EmitTest, OperatorsAndBuilds) {
    scope_t *s = new_scope(SCOPE_FUNCTION, qstr_from_str("f"), 0);
    bytes_t bc = bytecode_of(run(s, 0, [&](emit_t *e) {
        kel_emit_bc_load_null(e);
        kel_emit_bc_load_null(e);
        kel_emit_bc_binary_op(e, KEL_BINARY_OP_NOT_IN); // DD D3
        kel_emit_bc_load_null(e);
        kel_emit_bc_binary_op(e, KEL_BINARY_OP_IS_NOT); // DE D3
        kel_emit_bc_load_null(e);
        kel_emit_bc_binary_op(e, KEL_BINARY_OP_POWER); // F9
        kel_emit_bc_unary_op(e, KEL_UNARY_OP_INVERT);  // D2
        kel_emit_bc_build(e, 3, KEL_EMIT_BUILD_MAP);   // 2C 03 (+1)
        kel_emit_bc_build(e, 2, KEL_EMIT_BUILD_TUPLE); // 2A 02
        kel_emit_bc_unpack_ex(e, 1, 2);                // 31 82 01 ... n_left | n_right << 8 = 0x201
        kel_emit_bc_build(e, 4, KEL_EMIT_BUILD_LIST);  // 2B 04
        kel_emit_bc_pop_top(e);
    }));
    EXPECT_EQ(bc, bytes_t({0x53, 0x53, 0xDD, 0xD3, 0x53, 0xDE, 0xD3, 0x53, 0xF9, 0xD2,
                           0x2C, 0x03, 0x2A, 0x02, 0x31, 0x84, 0x01, 0x2B, 0x04, 0x59}));
}

TEST_F(EmitTest, ComprehensionStoreOperands) {
    scope_t *s = new_scope(SCOPE_LIST_COMP, KEL_QSTR__lt_listcomp_gt_, 1);
    bytes_t bc = bytecode_of(run(s, 0, [&](emit_t *e) {
        kel_emit_bc_build(e, 0, KEL_EMIT_BUILD_LIST);
        kel_emit_bc_load_null(e);
        kel_emit_bc_store_comp(e, SCOPE_LIST_COMP, 5); // (5 << 2) | 0
        kel_emit_bc_load_null(e);
        kel_emit_bc_load_null(e);
        kel_emit_bc_store_comp(e, SCOPE_DICT_COMP, 5); // (6 << 2) | 1
        kel_emit_bc_load_null(e);
        kel_emit_bc_store_comp(e, SCOPE_SET_COMP, 9); // (9 << 2) | 2
        kel_emit_bc_pop_top(e);
    }));
    EXPECT_EQ(bc, bytes_t({0x2B, 0x00, 0x53, 0x2F, 0x14, 0x53, 0x53, 0x2F, 0x19, 0x53, 0x2F, 0x26,
                           0x59}));
}

TEST_F(EmitTest, JumpBeyondRangeRaisesRuntimeError) {
    scope_t *s = new_scope(SCOPE_FUNCTION, qstr_from_str("f"), 0);
    // Built before the handler: the raise must not cross its destructor.
    std::function<void(emit_t *)> body = [](emit_t *e) {
        kel_emit_bc_label_assign(e, 0);
        for (int i = 0; i < 16400; i++) {
            kel_emit_bc_rot_two(e);
        }
        kel_emit_bc_jump(e, 0);
    };
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        run(s, 1, body);
        nlr_pop();
        FAIL() << "no exception";
    } else {
        const kel_obj_base_t *exc = static_cast<const kel_obj_base_t *>(nlr.ret_val);
        EXPECT_EQ(exc->type, &kel_type_RuntimeError);
        EXPECT_EQ(s->raw_code->kind, KEL_CODE_RESERVED);
    }
}

TEST_F(EmitTest, YieldMarksGenerator) {
    scope_t *s = new_scope(SCOPE_FUNCTION, qstr_from_str("g"), 0);
    run(s, 0, [&](emit_t *e) {
        kel_emit_bc_load_const_tok(e, KEL_TOKEN_KW_NONE);
        kel_emit_bc_yield(e, KEL_EMIT_YIELD_VALUE);
        kel_emit_bc_return_value(e);
    });
    EXPECT_TRUE(s->scope_flags & KEL_SCOPE_FLAG_GENERATOR);
    EXPECT_TRUE(s->raw_code->is_generator);
    EXPECT_FALSE(s->raw_code->is_async);
}

} // namespace
