// The console under the interpreter, on the virtual board: newline cooking,
// the boot-record capture, the serial routing, the standard streams, the
// interrupt character, and parse_compile_execute's return codes, result
// record and end-of-output markers.
#include <gtest/gtest.h>

#include <string>

#include <vboard/control.h>
#include <zephyr/kernel.h>

#include "py/builtin.h"
#include "py/gc.h"
#include "py/pystack.h"
#include "py/reader.h"
#include "py/runtime.h"
#include "py/stackctrl.h"
#include "py/vstr.h"
#include "shared/runtime/interrupt_char.h"
#include "shared/runtime/pyexec.h"
#include "shared/runtime/stdout_helpers.h"
#include "supervisor/port.h"
#include "supervisor/port_heap.h"
#include "supervisor/shared/serial.h"
#include "supervisor/shared/tick.h"
#include "supervisor/shared/vm_hooks.h"

// ---- What the run cycle and the drive supply elsewhere -------------------------------------

size_t gc_get_max_new_split(void) { return port_heap_get_largest_free_size(); }
void gc_alloc_outside_vm(void) { abort(); }
void nlr_jump_fail(void *) { abort(); }
// Error 2 is ENOENT: to the interpreter, no file can be opened.
void kel_reader_new_file(kel_reader_t *, const char *) { kel_raise_OSError(2); }
int kel_vfs_import_stat(const char *) { return KEL_IMPORT_STAT_NO_EXIST; }

namespace {

bool vm_exception_pending(void) { return KEL_STATE_THREAD(kel_pending_exception) != KEL_OBJ_NULL; }
// Points the pending exception at an object inside the VM state, so scheduling a reload needs no
// heap allocation.
void vm_schedule_reload(void) {
    KEL_STATE_THREAD(kel_pending_exception) = KEL_OBJ_FROM_PTR(&KEL_STATE_VM(kel_reload_exception));
}
bool vm_ptr_on_heap(const void *p) { return gc_ptr_on_heap(p); }
void vm_collect_roots(void **ptrs, size_t len) { gc_collect_root(ptrs, len); }
void vm_heap_free(void *p) { gc_free(p); }
// Initialised by position, so the order here has to follow the fields of supervisor_vm_hooks_t.
const supervisor_vm_hooks_t hooks = {vm_exception_pending, vm_schedule_reload, vm_ptr_on_heap,
                                     vm_collect_roots, vm_heap_free};

// Everything the board wrote on the console since the last call.
std::string console_output() {
    std::string out;
    char buf[512];
    size_t n;
    // Loops until a read returns nothing, because a test may print more than one 512-byte buffer
    // holds.
    while ((n = vboard_console_read(0, buf, sizeof buf)) > 0) {
        out.append(buf, n);
    }
    return out;
}

// The board, port and serial layer are brought up once for the suite, while the interpreter is
// rebuilt for each test. Input and output left on the board would therefore reach the next test,
// which is why SetUp discards output and TearDown drains input.
class Console : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        vboard_test_reset();
        port_init();
        port_heap_init();
        serial_early_init();
        serial_init();
    }

    void SetUp() override {
        kel_stack_ctrl_init();
        char *top = (char *)port_stack_get_top();
        kel_stack_set_top(top);
        // The limit is set 1 KB short of the real stack size, so the depth check trips while there
        // is still stack left to raise and report the error.
        kel_stack_set_limit((size_t)(top - (char *)port_stack_get_limit()) - 1024);
        pystack = port_malloc(4096, false);
        kel_pystack_init(pystack, (char *)pystack + 4096);
        heap = port_malloc(64 * 1024, false);
        // The collector needs its heap before kel_init, and the hooks are attached last because
        // they use both the collector and the VM state.
        gc_init(heap, (char *)heap + 64 * 1024);
        kel_init();
        supervisor_vm_attach(&hooks);
        console_output();
    }

    void TearDown() override {
        // Detached first, since the hooks call into the collector whose heap is released next.
        supervisor_vm_detach();
        gc_deinit();
        port_free(heap);
        port_free(pystack);
        while (port_serial_bytes_available() > 0) {
            port_serial_read();
        }
    }

    // Runs text as a file (or, with PCE_PROMPT_LINE, as a prompt line).
    int run(const char *text, int flags = 0, pyexec_result_t *result = nullptr) {
        vstr_t src;
        vstr_init(&src, 16);
        vstr_add_str(&src, text);
        kel_parse_input_kind_t kind = (flags & PCE_PROMPT_LINE) ? KEL_PARSE_SINGLE_INPUT : KEL_PARSE_FILE_INPUT;
        // Exceptions in the program come back as a return code rather than a jump, so the source
        // buffer is cleared on those paths too.
        int code = parse_compile_execute(&src, kind, PCE_FROM_BUFFER | flags, result);
        vstr_clear(&src);
        return code;
    }

    // Delivers bytes as if typed; advancing the clock by 1 ms lets the board take them in before
    // the caller goes on. The length comes from strlen, so a NUL byte can't be sent this way.
    void type(const char *bytes) {
        vboard_console_inject(0, bytes, strlen(bytes));
        vboard_advance_ms(1);
    }

    void *heap = nullptr;
    void *pystack = nullptr;
};

TEST_F(Console, NewlinesAreCookedWithinEachCall) {
    // A bare LF gains a CR, while an existing CR LF pair passes unchanged.
    kel_hal_stdout_tx_strn_cooked("a\nb\r\nc", 6);
    EXPECT_EQ(console_output(), "a\r\nb\r\nc");
    // No state carries over: a CR that ended the previous call does not count.
    kel_hal_stdout_tx_strn_cooked("x\r", 2);
    kel_hal_stdout_tx_strn_cooked("\ny\n\n", 4);
    EXPECT_EQ(console_output(), "x\r\r\ny\r\n\r\n");
    kel_hal_stdout_tx_strn("raw\n", 4);
    EXPECT_EQ(console_output(), "raw\n");
}

TEST_F(Console, SerialRoutingAndSwitches) {
    EXPECT_EQ(serial_write_substring("abc", 0), 0u);
    EXPECT_EQ(serial_write_substring("abc", 3), 3u);
    EXPECT_EQ(console_output(), "abc");
    // Each switch returns its previous setting: false when first disabled, true when enabled
    // again.
    EXPECT_FALSE(serial_console_write_disable(true));
    EXPECT_EQ(serial_write_substring("hidden", 6), 6u) << "the whole text counts as taken";
    serial_write("also hidden");
    EXPECT_TRUE(serial_console_write_disable(false));
    EXPECT_EQ(console_output(), "");
    EXPECT_FALSE(serial_display_write_disable(true));
    serial_write("console only");
    EXPECT_TRUE(serial_display_write_disable(false));
    EXPECT_EQ(console_output(), "console only");
    EXPECT_TRUE(serial_connected());
    EXPECT_EQ(serial_bytes_available(), 0u);
    // With no input waiting the read gives -1; the cast makes the comparison independent of
    // whether char is signed.
    EXPECT_EQ((unsigned char)serial_read(), 0xFFu);
    type("k");
    EXPECT_EQ(serial_bytes_available(), 1u);
    EXPECT_EQ(serial_read(), 'k');
}

TEST_F(Console, BootOutputIsCapturedUpToItsLimit) {
    vstr_t record;
    vstr_init(&record, BOOT_OUTPUT_MAX);
    boot_output = &record;
    kel_hal_stdout_tx_strn_cooked("boot\n", 5);
    // Only text sent through the stdout helpers is recorded; serial_write goes to the console
    // alone.
    serial_write("supervisor text is not captured");
    EXPECT_EQ(std::string(record.buf, record.len), "boot\r\n");
    // Longer than the space left in the record, so this single write both fills it and ends the
    // capture.
    std::string big(600, 'x');
    kel_hal_stdout_tx_strn(big.data(), big.size());
    EXPECT_EQ(boot_output, nullptr) << "capture stops once the record is full";
    EXPECT_LE(record.len, (size_t)BOOT_OUTPUT_MAX);
    std::string kept(record.buf, record.len);
    // The cut-off record still ends in a newline, and the next checks show that it keeps the start
    // of the long text and comes within 40 bytes of the limit.
    EXPECT_EQ(kept.back(), '\n');
    EXPECT_NE(kept.find("boot\r\nxxx"), std::string::npos);
    EXPECT_GT(kept.size(), (size_t)BOOT_OUTPUT_MAX - 40);
    kel_hal_stdout_tx_strn("after", 5);
    EXPECT_EQ(std::string(record.buf, record.len), kept);
    EXPECT_NE(console_output().find(big), std::string::npos) << "the console still gets everything";
    vstr_clear(&record);
}

TEST_F(Console, ReturnCodes) {
    struct Case {
        const char *code;
        int result;
        const char *output;
    };
    // The exit status is the low 8 bits of the argument, combined with the RESULT_SYSTEM_EXIT
    // flag: -1 gives 255, 0x800 gives 0, 0x202 gives 2 and 2**40 + 7 gives 7, so high bits can't
    // disturb the flags. A string is printed and counts as status 1. A null output means that only
    // the word SyntaxError is looked for.
    const Case cases[] = {
        {"print('hi')", RESULT_NORMAL, "hi\r\n"},
        {"raise SystemExit", RESULT_SYSTEM_EXIT, ""},
        {"import sys\nsys.exit(3)", RESULT_SYSTEM_EXIT | 3, ""},
        {"import sys\nsys.exit(-1)", RESULT_SYSTEM_EXIT | 255, ""},
        {"import sys\nsys.exit(0x800)", RESULT_SYSTEM_EXIT, ""},
        {"import sys\nsys.exit(0x200 + 2)", RESULT_SYSTEM_EXIT | 2, ""},
        {"import sys\nsys.exit(2**40 + 7)", RESULT_SYSTEM_EXIT | 7, ""},
        {"import sys\nsys.exit('bye')", RESULT_SYSTEM_EXIT | 1, "bye\r\n"},
        {"raise KeyboardInterrupt", RESULT_KEYBOARD_INTERRUPT,
         "Traceback (most recent call last):\r\n  File \"<stdin>\", line 1, in <module>\r\nKeyboardInterrupt: \r\n"},
        {"1/0", RESULT_EXCEPTION,
         "Traceback (most recent call last):\r\n  File \"<stdin>\", line 1, in <module>\r\nZeroDivisionError: divide by zero\r\n"},
        {"x = (", RESULT_EXCEPTION, nullptr},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(run(c.code), c.result) << c.code;
        std::string out = console_output();
        if (c.output) {
            EXPECT_EQ(out, c.output) << c.code;
        } else {
            EXPECT_NE(out.find("SyntaxError"), std::string::npos) << out;
        }
    }
}

TEST_F(Console, AStrThatRaisesWhileReportingStillReturns) {
    // Reporting the exit value calls __str__, which raises in turn; the second exception must end
    // up as a return code, not escape to nlr_jump_fail and abort.
    const char *code = "class Bad:\n    def __str__(self):\n        raise ValueError\n"
                       "raise SystemExit(Bad())";
    EXPECT_EQ(run(code), RESULT_EXCEPTION);
}

TEST_F(Console, ReloadPendingEndsTheRun) {
    // Pending before the run begins, so the endless loop is stopped by the reload alone. No
    // traceback is printed, and the pending slot must be empty afterwards or the next run would
    // stop too.
    supervisor_vm_schedule_reload();
    EXPECT_EQ(run("while True:\n    pass"), RESULT_RELOAD);
    EXPECT_EQ(console_output(), "");
    EXPECT_EQ(KEL_STATE_THREAD(kel_pending_exception), KEL_OBJ_NULL);
}

TEST_F(Console, ResultRecord) {
    pyexec_result_t r;
    EXPECT_EQ(run("x = 1\n\ndef f():\n    return 1 // 0\nf()", 0, &r), RESULT_EXCEPTION);
    EXPECT_EQ(r.return_code, RESULT_EXCEPTION);
    EXPECT_EQ(r.exception_line, 4) << "the innermost entry";
    EXPECT_STREQ(r.exception_filename, "<stdin>");
    EXPECT_TRUE(kel_obj_is_exception_instance(r.exception));
    // Passes the same record again to show that a normal run overwrites the old exception and line
    // instead of leaving them.
    EXPECT_EQ(run("pass", 0, &r), RESULT_NORMAL);
    EXPECT_EQ(r.exception, KEL_OBJ_NULL);
    EXPECT_EQ(r.exception_line, -1);
    console_output();
}

TEST_F(Console, EndOfOutputMarkers) {
    EXPECT_EQ(run("print(1)", PCE_EOF_MARKERS), RESULT_NORMAL);
    // The first \x04 closes the program's output and the second closes the error text, so both are
    // sent even when there is no error.
    EXPECT_EQ(console_output(), "1\r\n\x04\x04");
    EXPECT_EQ(run("print(2)\nraise OSError", PCE_EOF_MARKERS), RESULT_EXCEPTION);
    EXPECT_EQ(console_output(),
              "2\r\n\x04Traceback (most recent call last):\r\n  File \"<stdin>\", line 2, in "
              "<module>\r\nOSError: \r\n\x04");
}

TEST_F(Console, PromptLinesPrintTheirValues) {
    EXPECT_EQ(run("1 + 1", PCE_PROMPT_LINE), RESULT_NORMAL);
    // None prints nothing and leaves _ alone, so the next line still sees 2 and prints 20.
    EXPECT_EQ(run("None", PCE_PROMPT_LINE), RESULT_NORMAL);
    EXPECT_EQ(run("_ * 10", PCE_PROMPT_LINE), RESULT_NORMAL);
    EXPECT_EQ(console_output(), "2\r\n20\r\n");
}

TEST_F(Console, InterruptCharacterStopsRunningCode) {
    // -1 means that no interrupt character is armed; run() arms it for the program and must
    // restore -1 afterwards.
    EXPECT_EQ(kel_interrupt_char, -1);
    type("\x03"); // outside a run it is an ordinary byte
    EXPECT_EQ(serial_read(), '\x03');
    // While code runs, ctrl-C raises KeyboardInterrupt and throws away what
    // was typed before it.
    vboard_console_inject(0, "ab\x03", 3);
    EXPECT_EQ(run("while True:\n    pass"), RESULT_KEYBOARD_INTERRUPT);
    EXPECT_NE(console_output().find("KeyboardInterrupt"), std::string::npos);
    EXPECT_EQ(kel_interrupt_char, -1);
    EXPECT_EQ(serial_bytes_available(), 0u);
    EXPECT_EQ(KEL_STATE_THREAD(kel_pending_exception), KEL_OBJ_NULL);
    // Without the character armed, the same byte is data.
    vboard_console_inject(0, "\x03", 1);
    EXPECT_EQ(run("import sys\nprint(ord(sys.stdin.read(1)))", PCE_NO_INTERRUPT_CHAR), RESULT_NORMAL);
    EXPECT_EQ(console_output(), "3\r\n");
}

TEST_F(Console, KeyboardInterruptCutsADelayShort) {
    kel_hal_set_interrupt_char(3);
    int64_t start = vboard_now_ns();
    // Injected without advancing the clock, so the byte arrives during the delay itself.
    vboard_console_inject(0, "\x03", 1);
    kel_hal_delay_ms(10000);
    EXPECT_LT(vboard_now_ns() - start, 1000000000LL) << "woken long before the 10 s were up";
    EXPECT_TRUE(kel_hal_is_interrupted());
    EXPECT_EQ(k_sem_take(&kel_interrupt_sem, K_NO_WAIT), 0) << "the interrupt semaphore was given";
    kel_hal_set_interrupt_char(-1);
    // With false the pending interrupt is dropped rather than raised; no nlr handler is active
    // here, so raising would reach nlr_jump_fail and abort.
    kel_handle_pending(false);
    EXPECT_FALSE(kel_hal_is_interrupted());
}

TEST_F(Console, StandardInputAndInput) {
    // CR is read as a newline, so read(3) takes "ab\n" and leaves c queued for the next run.
    type("ab\rc");
    EXPECT_EQ(run("import sys\nprint(repr(sys.stdin.read(3)))"), RESULT_NORMAL);
    EXPECT_EQ(console_output(), "'ab\\n'\r\n");
    type("\r"); // the rest of the line
    EXPECT_EQ(run("import sys\nprint(repr(sys.stdin.readline()))"), RESULT_NORMAL);
    EXPECT_EQ(console_output(), "'c\\n'\r\n");
    // Backspace removes the x and is echoed as back, space, back to wipe it from the screen,
    // leaving "hii".
    type("hix\bi\r");
    EXPECT_EQ(run("print(repr(input('? ')))"), RESULT_NORMAL);
    EXPECT_EQ(console_output(), "? hix\b \bi\r\n'hii'\r\n");
    // Ctrl-D on an empty line makes input() raise EOFError.
    type("\x04");
    EXPECT_EQ(run("try:\n    input()\nexcept EOFError:\n    print('EOF')"), RESULT_NORMAL);
    EXPECT_EQ(console_output(), "EOF\r\n");
}

// A reader that counts how often it is closed.
struct counting_reader_t {
    const char *text;
    size_t pos;
    int closes;
};
uintptr_t counting_readbyte(void *data) {
    counting_reader_t *r = (counting_reader_t *)data;
    // Going through uint8_t keeps bytes from 0x80 up from sign-extending into large values. At the
    // terminating NUL pos stays put, so further reads keep returning end of file.
    return r->text[r->pos] ? (uintptr_t)(uint8_t)r->text[r->pos++] : KEL_READER_EOF;
}
void counting_close(void *data) { ((counting_reader_t *)data)->closes++; }

TEST_F(Console, ReadersAreClosedExactlyOnce) {
    // One program for each way out: normal completion, an exception while running, and a syntax
    // error before anything runs.
    const char *texts[] = {"print('read')", "1/0", "x = ("};
    const int codes[] = {RESULT_NORMAL, RESULT_EXCEPTION, RESULT_EXCEPTION};
    for (size_t i = 0; i < 3; i++) {
        counting_reader_t r = {texts[i], 0, 0};
        kel_reader_t reader = {&r, counting_readbyte, counting_close};
        EXPECT_EQ(parse_compile_execute(&reader, KEL_PARSE_FILE_INPUT, PCE_FROM_READER, nullptr), codes[i]);
        EXPECT_EQ(r.closes, 1) << texts[i];
    }
    EXPECT_EQ(console_output().substr(0, 6), "read\r\n");
}

TEST_F(Console, CompressedMessagesGoThroughStdout) {
    vstr_t record;
    vstr_init(&record, BOOT_OUTPUT_MAX);
    boot_output = &record;
    serial_write_compressed(KEL_ERROR_TEXT("Code done running.\n"));
    // The message is too short to fill the record and end the capture, so the pointer is reset by
    // hand before the local record goes away.
    boot_output = nullptr;
    EXPECT_EQ(console_output(), "Code done running.\r\n");
    EXPECT_EQ(std::string(record.buf, record.len), "Code done running.\r\n") << "captured, as sys.stdout is";
    vstr_clear(&record);
}

} // namespace
