// The run cycle: start-up, then boot.py, the main file and the prompt, for
// ever, each in an interpreter of its own.
//
// Exactly one interpreter exists at a time. start_kel takes its Python stack
// and heap from the port heap (sizes from the settings file) and
// cleanup_after_vm gives them back, so nothing a program leaves on the heap
// (modules, mounts, background callbacks pointing into it) reaches the next
// one. What outlives an interpreter is static or in the port heap: the
// drive, the next-code record, the last traceback, safe mode, the run
// reason, the prompt mode.
//
// The main loop acts on the exit code of what ran last: RESULT_SYSTEM_EXIT
// (ctrl-D at the prompt, sys.exit) or RESULT_RELOAD start the main file
// again, zero enters the prompt, anything else ends the cycle.
//
// The one-shot runner (build/tarvik run) shares start_kel and
// cleanup_after_vm: it runs code.py once and ends with its status.
#include <zephyr/kernel.h>

#include <cstdio>
#include <cstring>

#include <board/runner.h>

#include "extmod/vfs.h"
#include "extmod/vfs_fat.h"
#include "lib/fatfs/ff.h"
#include "py/builtin.h"
#include "py/gc.h"
#include "py/malloc.h"
#include "py/nlr.h"
#include "py/objlist.h"
#include "py/pystack.h"
#include "py/runtime.h"
#include "py/stackctrl.h"
#include "shared-bindings/os/__init__.h"
#include "shared-bindings/supervisor/__init__.h"
#include "shared-module/supervisor/__init__.h"
#include "shared/readline/readline.h"
#include "shared/runtime/pyexec.h"
#include "shared/runtime/pyexec_repl.h"
#include "shared/runtime/stdout_helpers.h"
#include "supervisor/port.h"
#include "supervisor/port_heap.h"
#include "supervisor/shared/background_callback.h"
#include "supervisor/shared/external.h"
#include "supervisor/shared/filesystem.h"
#include "supervisor/shared/reload.h"
#include "supervisor/shared/run_cycle.h"
#include "supervisor/shared/safe_mode.h"
#include "supervisor/shared/serial.h"
#include "supervisor/shared/settings/settings.h"
#include "supervisor/shared/status_bar.h"
#include "supervisor/shared/status_led.h"
#include "supervisor/shared/tick.h"
#include "supervisor/shared/usb/usb.h"
#include "supervisor/shared/version.h"
#include "supervisor/shared/vm_hooks.h"
#include "supervisor/tarvik_main.h"

// Clears the terminal line the cursor is on and returns to its start.
static const char line_clear[] = "\x1b[2K\x1b[0G";

#define DEFAULT_PYSTACK_SIZE 2048
#define DEFAULT_HEAP_SIZE 8192

// The wait phase's blink: one blink is 100 ms on in every 400 ms, and a
// cycle is the blinks and 5 s of darkness.
#define BLINK_MS 400u
#define BLINK_ON_MS 100u
#define BLINK_PAUSE_MS 5000u

static void *_heap;
static void *_pystack;
static bool _vm_is_running;
static pyexec_result_t _exec_result;
static const char *_current_executing_filename;

// This board has no receive and transmit LEDs.
static void init_rxtx_leds(void) {}
// The stack is the RTOS main thread's; nothing to set up.
static void stack_init(void) {}

// ---- Areas still to come ------------------------------------------------------------------
//
// Calls into the displays, Bluetooth and the processor's identity. Until
// those areas are built, the board has none of them: these stand-ins do
// what it does then. Their areas define the real ones.

__attribute__((weak)) void common_hal_displayio_auto_primary_display(void) {}
__attribute__((weak)) void reset_displays(void) {}
__attribute__((weak)) uint32_t maybe_refresh_epaperdisplay(void) { return 0; }
__attribute__((weak)) void displayio_gc_collect(void) {}
__attribute__((weak)) void bleio_user_reset(void) {}
__attribute__((weak)) void bleio_reset(void) {}
__attribute__((weak)) void common_hal_bleio_gc_collect(void) {}
__attribute__((weak)) void common_hal_mcu_processor_get_uid(uint8_t raw_id[]) {
    memset(raw_id, 0, RUN_CYCLE_UID_LEN);
}

// Bluetooth workflow and the port's boot information: none on this board.
static void supervisor_workflow_reset(void) {}
static void supervisor_bluetooth_init(void) {}
static void supervisor_start_bluetooth(void) {}
static void port_boot_info(void) {}

// ---- An interpreter's life -------------------------------------------------------------

bool vm_is_running(void) { return _vm_is_running; }

// A fixed heap (tarvik run --heap-fixed) never borrows more.
size_t gc_get_max_new_split(void) {
    return board_runner_heap_fixed() ? 0 : port_heap_get_largest_free_size();
}

void gc_alloc_outside_vm(void) { reset_into_safe_mode(SAFE_MODE_GC_ALLOC_OUTSIDE_VM); }

void nlr_jump_fail(void *val) {
    (void)val;
    reset_into_safe_mode(SAFE_MODE_NLR_JUMP_FAIL);
}

// What the supervisor's services may ask of the interpreter while it exists.
static bool vm_exception_pending(void) {
    return KEL_STATE_THREAD(kel_pending_exception) != KEL_OBJ_NULL;
}
static void vm_schedule_reload(void) {
    KEL_STATE_THREAD(kel_pending_exception) = KEL_OBJ_FROM_PTR(&KEL_STATE_VM(kel_reload_exception));
}
static bool vm_ptr_on_heap(const void *ptr) { return gc_ptr_on_heap(ptr); }
static void vm_collect_roots(void **ptrs, size_t len) { gc_collect_root(ptrs, len); }
static void vm_heap_free(void *ptr) { gc_free(ptr); }
static const supervisor_vm_hooks_t vm_hooks = {vm_exception_pending, vm_schedule_reload,
                                               vm_ptr_on_heap, vm_collect_roots, vm_heap_free};

// The roots outside the interpreter state, scanned in every collection.
static void collect_supervisor_roots(void) {
    port_gc_collect();
    background_callback_gc_collect();
    displayio_gc_collect();
    common_hal_bleio_gc_collect();
}

// A size from the settings file (the one-shot runner may ask for the heap's);
// the default in safe mode, when the key is missing or the value not positive.
static size_t setting_size(const char *key, size_t default_size, safe_mode_t safe_mode) {
    if (safe_mode != SAFE_MODE_NONE) {
        return default_size;
    }
    if (strcmp(key, "TARVIK_HEAP_START_SIZE") == 0 && board_runner_heap_size() > 0) {
        return board_runner_heap_size();
    }
    int32_t value = 0;
    if (settings_get_int(key, &value) == SETTINGS_OK && value > 0) {
        return (size_t)value;
    }
    return default_size;
}

// A port-heap block of the asked size, else of the default size (which
// *size then becomes); without either, safe mode.
static void *take_block(size_t *size, size_t default_size) {
    void *block = port_malloc(*size, false);
    if (block == nullptr && *size != default_size) {
        *size = default_size;
        block = port_malloc(*size, false);
    }
    if (block == nullptr) {
        reset_into_safe_mode(SAFE_MODE_NO_HEAP);
    }
    return block;
}

void start_kel(safe_mode_t safe_mode) {
    supervisor_workflow_reset();

    kel_stack_ctrl_init();
    char *top = (char *)port_stack_get_top();
    char *bottom = (char *)port_stack_get_limit();
    kel_stack_set_top(top);
    kel_stack_set_limit((size_t)(top - bottom) - 1024);

    filesystem_flush();

    size_t pystack_size = setting_size("TARVIK_PYSTACK_SIZE", DEFAULT_PYSTACK_SIZE, safe_mode);
    _pystack = take_block(&pystack_size, DEFAULT_PYSTACK_SIZE);
    kel_pystack_init(_pystack, (char *)_pystack + pystack_size);
    size_t heap_size = setting_size("TARVIK_HEAP_START_SIZE", DEFAULT_HEAP_SIZE, safe_mode);
    _heap = take_block(&heap_size, DEFAULT_HEAP_SIZE);
    gc_init(_heap, (char *)_heap + heap_size);
    gc_register_root_hook(collect_supervisor_roots);

    kel_init();
    readline_init0();
    supervisor_vm_attach(&vm_hooks);
    kel_obj_t path = KEL_STATE_VM(sys_mutable)[0];
    kel_obj_list_set_len(path, 0);
    kel_obj_list_append(path, KEL_OBJ_NEW_QSTR(KEL_QSTR_));
    kel_obj_list_append(path, KEL_OBJ_NEW_QSTR(KEL_QSTR__slash_));
    kel_obj_list_append(path, KEL_OBJ_NEW_QSTR(KEL_QSTR__slash_lib));
    kel_obj_list_set_len(KEL_STATE_VM(kel_sys_argv_obj), 0);

    KEL_STATE_VM(cwd_path) = nullptr;
    common_hal_os_chdir("/");
    _vm_is_running = true;
}

// The mounts made from Python die with the heap; a failure to unmount one
// cleanly (its filesystem raising) must not leave teardown half done.
static void unmount_heap_mounts(void) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        kel_vfs_umount_heap_mounts();
        nlr_pop();
    }
}

void cleanup_after_vm(kel_obj_t exception) {
    if (exception != KEL_OBJ_SENTINEL) {
        if (exception != KEL_OBJ_NULL &&
            exception != KEL_OBJ_FROM_PTR(&KEL_STATE_VM(kel_reload_exception))) {
            supervisor_keep_traceback(exception);
        } else {
            supervisor_forget_traceback();
        }
    }
    reset_displays();
    bleio_user_reset();
    reset_port();
    reset_board();
    filesystem_flush();
    _vm_is_running = false;
    unmount_heap_mounts();
    supervisor_vm_detach();
    background_callback_reset();
    kel_deinit();
    qstr_reset();
    gc_deinit();
    KEL_STATE_VM(cwd_path) = nullptr;
    port_free(_heap);
    _heap = nullptr;
    port_free(_pystack);
    _pystack = nullptr;
    reset_all_pins();
    supervisor_workflow_reset();
}

// ---- Running files ------------------------------------------------------------------------

// Runs the first of the files that exists; false when none does.
static bool maybe_run_list(const char *const *filenames, size_t n) {
    _exec_result.return_code = 0;
    _exec_result.exception = KEL_OBJ_NULL;
    _exec_result.exception_line = 0;
    _current_executing_filename = nullptr;
    for (size_t i = 0; i < n; i++) {
        if (kel_vfs_import_stat(filenames[i]) == KEL_IMPORT_STAT_FILE) {
            _current_executing_filename = filenames[i];
            break;
        }
    }
    if (_current_executing_filename == nullptr) {
        return false;
    }
    serial_write(line_clear);
    kel_hal_stdout_tx_str(_current_executing_filename);
    serial_write_compressed(KEL_ERROR_TEXT(" output:\n"));
    supervisor_status_bar_update();
    pyexec_file(_current_executing_filename, &_exec_result);
    _current_executing_filename = nullptr;
    supervisor_status_bar_update();
    return true;
}

// An uncaught exception (a keyboard interrupt included) ended the run.
static bool ended_in_exception(const pyexec_result_t *result) {
    int code = result->return_code;
    return (code & RESULT_EXCEPTION_FLAG) || code == RESULT_EXCEPTION ||
           code == RESULT_KEYBOARD_INTERRUPT;
}

void supervisor_execution_status(void) {
    if (_current_executing_filename != nullptr) {
        serial_write(_current_executing_filename);
        return;
    }
    if (ended_in_exception(&_exec_result) && _exec_result.exception_line > 0 &&
        _exec_result.exception != KEL_OBJ_NULL) {
        char text[80];
        snprintf(text, sizeof text, "%d@%s ", _exec_result.exception_line,
                 _exec_result.exception_filename);
        serial_write(text);
        serial_write(qstr_str(kel_obj_get_type(_exec_result.exception)->name));
        return;
    }
    char idle[decompress_length(KEL_ERROR_TEXT("Done"))];
    serial_write(decompress(KEL_ERROR_TEXT("Done"), idle));
}

// ---- Messages ---------------------------------------------------------------------------

static void print_code_py_status_message(safe_mode_t safe_mode) {
    serial_write(line_clear);
    if (autoreload_is_enabled()) {
        serial_write_compressed(KEL_ERROR_TEXT(
            "Auto-reload is on. Simply save files over USB to run them or enter REPL to "
            "disable.\n"));
    } else {
        serial_write_compressed(KEL_ERROR_TEXT("Auto-reload is off.\n"));
    }
    if (safe_mode != SAFE_MODE_NONE) {
        serial_write_compressed(KEL_ERROR_TEXT("Running in safe mode! Not running saved code.\n"));
    }
}

// The reasons of safe_mode_t from SAFE_MODE_FLASH_WRITE_FAIL on that share
// the lead-in and the trailer; indexed by reason - 2.
static kel_rom_error_text_t internal_safe_mode_reason(safe_mode_t reason) {
    switch (reason) {
        case SAFE_MODE_FLASH_WRITE_FAIL:
            return KEL_ERROR_TEXT("Failed to write internal flash.");
        case SAFE_MODE_GC_ALLOC_OUTSIDE_VM:
            return KEL_ERROR_TEXT("Attempted heap allocation when VM not running.");
        case SAFE_MODE_HARD_FAULT:
            return KEL_ERROR_TEXT("Fault detected by hardware.");
        case SAFE_MODE_INTERRUPT_ERROR:
            return KEL_ERROR_TEXT("Interrupt error.");
        case SAFE_MODE_MANUAL:
            return KEL_ERROR_TEXT("The BOOT button was pressed at start up.");
        case SAFE_MODE_NLR_JUMP_FAIL:
            return KEL_ERROR_TEXT("NLR jump failed. Likely memory corruption.");
        case SAFE_MODE_NO_HEAP:
            return KEL_ERROR_TEXT("Unable to allocate the heap.");
        case SAFE_MODE_SAFEMODE_PY_ERROR:
            return KEL_ERROR_TEXT("Error in safemode.py.");
        case SAFE_MODE_SDK_FATAL_ERROR:
            return KEL_ERROR_TEXT("Third-party firmware fatal error.");
        default:
            return KEL_ERROR_TEXT("Unknown reason.");
    }
}

void print_safe_mode_message(safe_mode_t reason) {
    if (reason == SAFE_MODE_NONE) {
        return;
    }
    serial_write("\r\n");
    serial_write_compressed(KEL_ERROR_TEXT("You are in safe mode because:\n"));
    switch (reason) {
        case SAFE_MODE_BROWNOUT:
            serial_write_compressed(KEL_ERROR_TEXT(
                "The power dipped. Make sure you are providing enough power."));
            break;
        case SAFE_MODE_NO_TARVIK:
            serial_write_compressed(KEL_ERROR_TEXT("TARVIK drive could not be found or created."));
            break;
        case SAFE_MODE_PROGRAMMATIC:
            serial_write_compressed(KEL_ERROR_TEXT("The safe mode was requested by a program."));
            break;
        case SAFE_MODE_STACK_OVERFLOW:
            serial_write_compressed(KEL_ERROR_TEXT("Stack overflow. Increase stack size."));
            break;
        case SAFE_MODE_USB_BOOT_DEVICE_NOT_INTERFACE_ZERO:
            serial_write_compressed(KEL_ERROR_TEXT("Boot device must be first (interface #0)."));
            break;
        case SAFE_MODE_USB_TOO_MANY_ENDPOINTS:
            serial_write_compressed(KEL_ERROR_TEXT("USB devices need more endpoints than are available."));
            break;
        case SAFE_MODE_USB_TOO_MANY_INTERFACE_NAMES:
            serial_write_compressed(KEL_ERROR_TEXT("USB devices specify too many interface names."));
            break;
        case SAFE_MODE_USER:
            serial_write_compressed(KEL_ERROR_TEXT("You pressed the reset button during boot."));
            break;
        case SAFE_MODE_WATCHDOG:
            serial_write_compressed(KEL_ERROR_TEXT("Internal watchdog timer expired."));
            break;
        default:
            serial_write_compressed(KEL_ERROR_TEXT("Tarvik core code crashed hard. Whoops!\n"));
            serial_write_compressed(internal_safe_mode_reason(reason));
            serial_write_compressed(KEL_ERROR_TEXT("\nPlease file an issue with your program."));
            break;
    }
    serial_write_compressed(KEL_ERROR_TEXT("\nPress reset to exit safe mode.\n"));
}

// ---- boot.py -------------------------------------------------------------------------------

#define BOOT_OUT_PATH "/boot_out.txt"
#define BOOT_OUT_REWRITE_PAUSE_MS 1000

// True when the boot record on the drive holds exactly text.
static bool boot_record_matches(const vstr_t *text) {
    fs_user_mount_t *drive = filesystem_tarvik();
    FIL file;
    if (drive == nullptr || f_open(&drive->fatfs, &file, BOOT_OUT_PATH, FA_READ) != FR_OK) {
        return false;
    }
    // One byte more than the text, so a longer old record shows.
    size_t want = text->len + 1;
    char *old = (char *)m_malloc(want);
    UINT got = 0;
    bool same = f_read(&file, old, (UINT)want, &got) == FR_OK && got == text->len &&
                memcmp(old, text->buf, text->len) == 0;
    f_close(&file);
    m_free(old);
    return same;
}

static void write_boot_record(const vstr_t *text) {
    if (boot_record_matches(text)) {
        return;
    }
    // Give a computer that holds the drive a moment before it changes.
    kel_hal_delay_ms(BOOT_OUT_REWRITE_PAUSE_MS);
    filesystem_write_file(BOOT_OUT_PATH, text->buf, text->len);
    filesystem_flush();
}

static void print_board_info(void) {
    char banner[160];
    snprintf(banner, sizeof banner, "%s\nBoard ID:%s\n", TARVIK_BANNER, TARVIK_BOARD_ID);
    kel_hal_stdout_tx_strn_cooked(banner, strlen(banner));
    uint8_t uid[RUN_CYCLE_UID_LEN];
    common_hal_mcu_processor_get_uid(uid);
    serial_write_compressed(KEL_ERROR_TEXT("UID:"));
    for (size_t i = 0; i < RUN_CYCLE_UID_LEN; i++) {
        kel_cprintf(&kel_sys_stdout_print, KEL_ERROR_TEXT("%02X"), uid[i]);
    }
    kel_hal_stdout_tx_strn_cooked("\n", 1);
    port_boot_info();
}

// Everything boot.py prints (with the banner before it) is the boot record.
static void run_boot_py_captured(void) {
    vstr_t capture;
    vstr_init(&capture, BOOT_OUTPUT_MAX);
    boot_output = &capture;
    fs_user_mount_t *drive = filesystem_tarvik();
    filesystem_set_ignore_write_protection(drive, true);
    print_board_info();
    static const char *const boot_files[] = {"boot.py", "boot.txt"};
    maybe_run_list(boot_files, 2);
    boot_output = nullptr;
    supervisor_status_bar_resume();
    write_boot_record(&capture);
    filesystem_set_ignore_write_protection(drive, false);
}

static void run_boot_py(safe_mode_t safe_mode) {
    if (safe_mode == SAFE_MODE_NO_HEAP) {
        return;
    }
    start_kel(safe_mode);
    usb_set_defaults();
    if (filesystem_present() && safe_mode == SAFE_MODE_NONE &&
        KEL_STATE_VM(vfs_mount_table) != nullptr) {
        supervisor_status_bar_suspend();
        nlr_buf_t nlr;
        if (nlr_push(&nlr) == 0) {
            run_boot_py_captured();
            nlr_pop();
        } else {
            // Only the record's own handling can get here (no memory for the
            // comparison, say): boot.py's errors stay inside pyexec_file.
            boot_output = nullptr;
            supervisor_status_bar_resume();
            filesystem_set_ignore_write_protection(filesystem_tarvik(), false);
        }
    }
    cleanup_after_vm(_exec_result.exception);
    _exec_result.exception = KEL_OBJ_NULL;
}

// ---- The main file -----------------------------------------------------------------------

// What the LED shows while the cycle waits.
typedef struct {
    uint32_t color;
    uint32_t blinks;
} presentation_t;

static presentation_t presentation_for(const pyexec_result_t *result) {
    if (ended_in_exception(result)) {
        return {STATUS_LED_RED, 2};
    }
    return {STATUS_LED_GREEN, 1};
}

// Changes into the record's working directory; false (with a notice) when
// it is gone, so that the default files run instead.
static bool enter_working_directory(const char *dir) {
    nlr_buf_t nlr;
    if (kel_vfs_import_stat(dir) == KEL_IMPORT_STAT_DIR && nlr_push(&nlr) == 0) {
        common_hal_os_chdir(dir);
        nlr_pop();
        return true;
    }
    kel_hal_stdout_tx_str(dir);
    serial_write_compressed(KEL_ERROR_TEXT(" not found; running the default files.\n"));
    return false;
}

// Runs the next-code record's file, else the first main file found.
static void run_main_files(uint8_t *options) {
    bool found = false;
    supervisor_next_code_info_t *next = next_code_configuration;
    if (next != nullptr) {
        next->options &= (uint8_t)~SUPERVISOR_NEXT_CODE_OPT_NEWLY_SET;
        *options = next->options;
        if (next->filename[0] != 0) {
            if (next->working_directory == nullptr ||
                enter_working_directory(next->working_directory)) {
                const char *list[] = {next->filename};
                found = maybe_run_list(list, 1);
                if (!found) {
                    kel_hal_stdout_tx_str(next->filename);
                    serial_write_compressed(KEL_ERROR_TEXT(" not found.\n"));
                }
            }
        }
    }
    if (found) {
        return;
    }
    static const char *const main_files[] = {"code.txt", "code.py", "main.py", "main.txt"};
    if (maybe_run_list(main_files, 4)) {
        return;
    }
    static const char *const doubled[] = {"code.txt.py", "code.py.txt", "code.txt.txt",
                                          "code.py.py",  "main.txt.py", "main.py.txt",
                                          "main.txt.txt", "main.py.py"};
    if (maybe_run_list(doubled, 8)) {
        serial_write_compressed(
            KEL_ERROR_TEXT("WARNING: Your code filename has two extensions\n"));
    }
}

// The LED during the wait phase.
typedef struct {
    presentation_t look;
    bool on;
} wait_led_t;

static void wait_led_set(wait_led_t *led, bool on) {
    if (on == led->on) {
        return;
    }
    if (on) {
        status_led_init();
        new_status_color(led->look.color);
    } else {
        new_status_color(STATUS_LED_OFF);
        status_led_deinit();
    }
    led->on = on;
}

// Sleeps until the millisecond clock reaches target_ms (or a wake-up).
static void sleep_until_ms(uint64_t target_ms) {
    uint64_t raw = (target_ms * 1024 + 999) / 1000;
    port_interrupt_at_subticks(raw * 32);
    port_idle_until_interrupt();
}

typedef struct {
    safe_mode_t safe_mode;
    bool status_printed;
    bool safe_mode_printed;
    bool hint_printed;
} wait_messages_t;

static void print_wait_hint(wait_messages_t *m) {
    if (!m->status_printed) {
        print_code_py_status_message(m->safe_mode);
    }
    if (!m->safe_mode_printed) {
        print_safe_mode_message(m->safe_mode);
    }
    serial_write("\r\n");
    serial_write_compressed(KEL_ERROR_TEXT("Press any key to enter the REPL. Use CTRL-D to reload.\n"));
    m->hint_printed = m->status_printed = m->safe_mode_printed = true;
}

// Waits, blinking the presentation, for a key, a ctrl-D or a reload. Returns
// true to run the main file again, false to enter the prompt; *situation
// gains STICKY_ON_RELOAD on a reload.
static bool wait_phase(presentation_t look, wait_messages_t *msgs, uint8_t *situation) {
    uint32_t blink_time = BLINK_MS * look.blinks;
    uint32_t cycle = blink_time + BLINK_PAUSE_MS;
    uint32_t t0 = supervisor_ticks_ms32();
    wait_led_t led = {look, false};
    uint32_t epaper_wait = 1;
    bool result = false;
    for (;;) {
        background_callback_run_all();
        if (autoreload_ready()) {
            autoreload_reset();
            *situation |= SUPERVISOR_NEXT_CODE_OPT_STICKY_ON_RELOAD;
            result = true;
            break;
        }
        bool connected = serial_connected();
        if (connected && serial_bytes_available() > 0 && !autoreload_pending()) {
            if (serial_read() == 0x04) {
                supervisor_set_run_reason(RUN_REASON_REPL_RELOAD);
                result = true;
            }
            break;
        }
        if (!msgs->hint_printed && connected && !autoreload_pending()) {
            print_wait_hint(msgs);
        }
        if (!connected) {
            msgs->hint_printed = false;
            msgs->status_printed = false;
        }
        if (epaper_wait != 0 && !autoreload_pending()) {
            epaper_wait = maybe_refresh_epaperdisplay();
        }
        uint64_t now64 = supervisor_ticks_ms64();
        uint32_t d = (uint32_t)now64 - t0;
        uint64_t wake;
        if (d < blink_time) {
            uint32_t phase = d % BLINK_MS;
            bool on = phase < BLINK_ON_MS;
            wait_led_set(&led, on);
            wake = now64 + (on ? BLINK_ON_MS - phase : BLINK_MS - phase);
        } else if (d >= cycle) {
            t0 = (uint32_t)now64; // the next cycle starts now
            continue;
        } else {
            wait_led_set(&led, false);
            wake = now64 + (cycle - d);
        }
        if (epaper_wait != 0 && now64 + epaper_wait < wake) {
            wake = now64 + epaper_wait;
        }
        // A pending reload is acted on as soon as it is ready, not at the
        // LED's next change.
        uint32_t reload_in = autoreload_ms_until_ready();
        if (reload_in != 0 && now64 + reload_in < wake) {
            wake = now64 + reload_in;
        }
        sleep_until_ms(wake);
    }
    wait_led_set(&led, false);
    return result;
}

// Which ending the next-code record must be sticky for, and whether to
// restart at once.
static void judge_outcome(int code, uint8_t options, bool *restart_now, uint8_t *situation) {
    if (code & RESULT_RELOAD) {
        *restart_now = supervisor_get_run_reason() != RUN_REASON_AUTO_RELOAD;
        *situation = SUPERVISOR_NEXT_CODE_OPT_STICKY_ON_RELOAD;
    } else if (code != 0) {
        *restart_now = (options & SUPERVISOR_NEXT_CODE_OPT_RELOAD_ON_ERROR) != 0;
        *situation = SUPERVISOR_NEXT_CODE_OPT_STICKY_ON_ERROR;
    } else {
        *restart_now = (options & SUPERVISOR_NEXT_CODE_OPT_RELOAD_ON_SUCCESS) != 0;
        *situation = SUPERVISOR_NEXT_CODE_OPT_STICKY_ON_SUCCESS;
    }
    *situation |= SUPERVISOR_NEXT_CODE_OPT_NEWLY_SET;
}

// One run of the main file and the wait after it. True: run it again.
static bool run_code_py(safe_mode_t safe_mode) {
    bool connected = serial_connected();
    if (connected) {
        serial_write("\r\n");
        print_code_py_status_message(safe_mode);
        print_safe_mode_message(safe_mode);
    }
    wait_messages_t msgs = {safe_mode, connected, connected, false};
    presentation_t look;
    uint8_t situation = SUPERVISOR_NEXT_CODE_OPT_NEWLY_SET;
    bool restart_now = false;
    bool result = false;

    if (safe_mode != SAFE_MODE_NONE) {
        look = (_exec_result.return_code & RESULT_EXCEPTION_FLAG) ? presentation_for(&_exec_result)
                                                                   : presentation_t{STATUS_LED_YELLOW, 3};
    } else if (filesystem_flush(), autoreload_pending()) {
        look = {STATUS_LED_GREEN, 1};
    } else {
        start_kel(safe_mode);
        usb_setup_with_vm();
        uint8_t options = 0;
        run_main_files(&options);
        if ((_exec_result.return_code & RESULT_RELOAD) &&
            supervisor_get_run_reason() == RUN_REASON_AUTO_RELOAD) {
            serial_write_compressed(KEL_ERROR_TEXT("\nCode stopped by auto-reload. Reloading soon.\n"));
        } else {
            serial_write_compressed(KEL_ERROR_TEXT("\nCode done running.\n"));
        }
        _vm_is_running = false;
        cleanup_after_vm(_exec_result.exception);
        _exec_result.exception = KEL_OBJ_NULL;

        int code = _exec_result.return_code;
        judge_outcome(code, options, &restart_now, &situation);
        look = presentation_for(&_exec_result);
        if (code & RESULT_SYSTEM_EXIT) {
            restart_now = true;
            result = false;
            look = {STATUS_LED_GREEN, 1};
        } else {
            result = restart_now;
        }
    }

    if (!restart_now) {
        result = wait_phase(look, &msgs, &situation);
    }

    bleio_reset();
    if (next_code_configuration != nullptr && (situation & next_code_configuration->options) == 0) {
        supervisor_next_code_clear();
    }
    return result;
}

// ---- The prompt ------------------------------------------------------------------------

static int run_prompt(safe_mode_t safe_mode) {
    filesystem_flush();
    start_kel(safe_mode);
    usb_setup_with_vm();
    autoreload_suspend(AUTORELOAD_SUSPEND_REPL);
    if (safe_mode == SAFE_MODE_NONE) {
        static const char *const repl_files[] = {"repl.py"};
        maybe_run_list(repl_files, 1);
    }
    status_led_init();
    new_status_color(STATUS_LED_WHITE);
    status_led_deinit();
    int exit_code;
    if (pyexec_mode_kind == PYEXEC_MODE_RAW_REPL) {
        supervisor_status_bar_suspend();
        exit_code = pyexec_raw_repl();
        supervisor_status_bar_resume();
    } else {
        _current_executing_filename = "REPL";
        supervisor_status_bar_update();
        exit_code = pyexec_friendly_repl();
        _current_executing_filename = nullptr;
        supervisor_status_bar_update();
    }
    cleanup_after_vm(KEL_OBJ_SENTINEL);
    bleio_reset();
    status_led_init();
    new_status_color(STATUS_LED_OFF);
    status_led_deinit();
    autoreload_resume(AUTORELOAD_SUSPEND_REPL);
    supervisor_set_run_reason(RUN_REASON_REPL_RELOAD);
    return exit_code;
}

// The cycle: main file and wait, or the prompt, for as long as the exit
// codes ask for it. Returns the code that ended it.
static int main_loop(safe_mode_t safe_mode) {
    int exit_code = RESULT_SYSTEM_EXIT;
    bool skip_prompt = true;
    bool first_pass = true;
    for (;;) {
        if (exit_code & (RESULT_SYSTEM_EXIT | RESULT_RELOAD)) {
            if (!first_pass) {
                serial_write_compressed(KEL_ERROR_TEXT("\nsoft reboot\n"));
            }
            first_pass = false;
            if (pyexec_mode_kind != PYEXEC_MODE_RAW_REPL) {
                skip_prompt = run_code_py(safe_mode);
                if (skip_prompt) {
                    continue;
                }
            }
        } else if (exit_code != 0) {
            kel_deinit();
            return exit_code & (RESULT_SYSTEM_EXIT | RESULT_RELOAD);
        }
        exit_code = run_prompt(safe_mode);
        skip_prompt = false;
    }
}

// ---- build/tarvik run -------------------------------------------------------------------

// Puts the runner's files on a freshly formatted drive; false when the drive
// or a file cannot be written.
static bool runner_files_to_drive(void) {
    if (!filesystem_init(true, true)) {
        return false;
    }
    board_runner_file_t f;
    for (size_t i = 0; board_runner_file(i, &f); i++) {
        if (!filesystem_write_file(f.path, f.data, f.len)) {
            printk("runner: cannot write %s to the drive\n", f.path);
            return false;
        }
    }
    filesystem_flush();
    return true;
}

// Runs code.py once and gives the status a process would end with: 0, 1 for
// an uncaught exception (a keyboard interrupt too), the SystemExit status.
static int run_once(void) {
    if (!runner_files_to_drive()) {
        return 2;
    }
    serial_init();
    start_kel(get_safe_mode());
    int code = pyexec_file("code.py", &_exec_result);
    cleanup_after_vm(_exec_result.exception);
    _exec_result.exception = KEL_OBJ_NULL;
    if (code & RESULT_SYSTEM_EXIT) {
        return code & 0xFF;
    }
    if (code & RESULT_RELOAD) {
        return 0;
    }
    return code == RESULT_NORMAL ? 0 : 1;
}

// ---- Start-up ------------------------------------------------------------------------------

// USB and the serial console come up only after boot.py has chosen them.
static void supervisor_workflow_start(void) {
    usb_init();
    serial_init();
    bleio_reset();
    supervisor_start_bluetooth();
}

int tarvik_main(void) {
    set_safe_mode(port_init());

    reset_all_pins();
    port_heap_init();
    init_rxtx_leds();
    serial_early_init();
    serial_write(line_clear);

    if (get_safe_mode() == SAFE_MODE_NONE) {
        set_safe_mode(wait_for_safe_mode_reset());
    }

    stack_init();
    supervisor_status_bar_init();
    shared_bindings_supervisor_init();

    if (board_runner_active()) {
        return run_once();
    }

    if (!filesystem_init(get_safe_mode() == SAFE_MODE_NONE, false)) {
        set_safe_mode(SAFE_MODE_NO_TARVIK);
    }
    supervisor_bluetooth_init();
    reset_port();
    reset_board();
    board_init();
    common_hal_displayio_auto_primary_display();
    serial_write(line_clear);

    supervisor_set_run_reason(RUN_REASON_STARTUP);
    if (get_safe_mode() == SAFE_MODE_NONE) {
        autoreload_enable();
    }
    filesystem_set_internal_concurrent_write_protection(true);
    filesystem_set_internal_writable_by_usb(true);

    run_boot_py(get_safe_mode());
    supervisor_workflow_start();
    supervisor_status_bar_request_update(true);

    return main_loop(get_safe_mode());
}
