// The board's devices through the driver calls the firmware makes: the NOR
// flash and its map, the pins, the USB serial channels, and the control
// commands that tests outside the process use.
#include <gtest/gtest.h>

#include <vboard/control.h>
#include <zephyr/drivers/gpio.h>
#include <zephyr/drivers/uart.h>
#include <zephyr/kernel.h>
#include <zephyr/storage/flash_map.h>

#include "vboard/host/host.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

// Every test starts from vboard_test_reset(), which is why the checks below can use absolute
// values: counters that begin at zero, a clock at 0 and blank flash. A test that skipped the reset
// would inherit counts and pin levels from the one before.
class Devices : public ::testing::Test {
  protected:
    void SetUp() override { vboard_test_reset(); }
};

// ---- Flash -------------------------------------------------------------------------------

TEST_F(Devices, FlashAreaFourIsTheDriveRegion) {
    const struct flash_area *fa;
    ASSERT_EQ(flash_area_open(4, &fa), 0);
    EXPECT_EQ(fa->fa_off, 0x118000);
    EXPECT_EQ(fa->fa_size, 0x2E8000u);
    EXPECT_EQ(flash_area_erased_val(fa), 0xFF);
    // The failed open must leave fa alone, because the next line goes on using it for area 4.
    EXPECT_EQ(flash_area_open(9, &fa), -ENOENT);
    const struct device *dev = flash_area_get_device(fa);
    ASSERT_TRUE(device_is_ready(dev));
    struct flash_pages_info info;
    // Page lookups take offsets on the whole device, not within the area. 5000 lies 904 bytes into
    // the area's second page, so the page found starts at 0x118000 + 4096.
    ASSERT_EQ(flash_get_page_info_by_offs(dev, 0x118000 + 5000, &info), 0);
    EXPECT_EQ(info.start_offset, 0x118000 + 4096);
    EXPECT_EQ(info.size, 4096u);
    // 1024 pages of 4096 bytes make 4 MiB, or 0x400000, which is also 0x118000 + 0x2E8000: the
    // drive region runs to the end of the chip.
    EXPECT_EQ(flash_get_page_count(dev), 1024u);
}

TEST_F(Devices, FlashIsNor) {
    const struct flash_area *fa;
    ASSERT_EQ(flash_area_open(4, &fa), 0);
    uint8_t buf[8];
    ASSERT_EQ(flash_area_read(fa, 0, buf, sizeof buf), 0);
    for (uint8_t b : buf) {
        EXPECT_EQ(b, 0xFF); // blank
    }
    // Programming ANDs new data into old: 0xF0 & 0x0F gives 0x00, while writing 0xFF leaves 0x3C
    // as it was.
    const uint8_t first[2] = {0xF0, 0x3C};
    const uint8_t second[2] = {0x0F, 0xFF};
    ASSERT_EQ(flash_area_write(fa, 100, first, 2), 0);
    ASSERT_EQ(flash_area_write(fa, 100, second, 2), 0); // only clears bits
    ASSERT_EQ(flash_area_read(fa, 100, buf, 2), 0);
    EXPECT_EQ(buf[0], 0x00);
    EXPECT_EQ(buf[1], 0x3C);
    vboard_flash_counters_t c;
    vboard_flash_counters(&c);
    // The counters count calls, not bytes. The second write is the one that hits programmed bytes,
    // and its 0x0F asks for low bits that 0xF0 had already cleared, so it also counts as setting
    // bits.
    EXPECT_EQ(c.writes, 2u);
    EXPECT_EQ(c.writes_over_programmed, 1u);
    EXPECT_EQ(c.writes_setting_bits, 1u);
    // Erase works on whole pages only and restores 0xFF.
    EXPECT_EQ(flash_area_erase(fa, 100, 4096), -EINVAL);
    EXPECT_EQ(flash_area_erase(fa, 0, 100), -EINVAL);
    ASSERT_EQ(flash_area_erase(fa, 0, 4096), 0);
    ASSERT_EQ(flash_area_read(fa, 100, buf, 2), 0);
    EXPECT_EQ(buf[0], 0xFF);
    ASSERT_EQ(flash_area_write(fa, 100, first, 2), 0); // fresh after the erase
    vboard_flash_counters(&c);
    // The two refused erases are not counted, and the rewrite of offset 100 adds nothing to
    // writes_over_programmed because the erase made those bytes fresh.
    EXPECT_EQ(c.erases, 1u);
    EXPECT_EQ(c.pages_erased, 1u);
    EXPECT_EQ(c.writes_over_programmed, 1u);
}

// The record of programmed bytes, kept eight bytes at a time where it can,
// must agree byte for byte with the plain rule: a write is "over programmed"
// exactly when it programs (writes a non-0xFF value to) a byte already
// programmed since its erase, whatever the alignment of either write, and
// an attached image counts the bytes it already holds.
TEST_F(Devices, FlashNoticesReprogrammingAtAnyAlignment) {
    // The flash works in this buffer itself, as the checks on img after the loop show, so it must
    // stay valid for as long as it is attached.
    static uint8_t img[3 * 4096];
    memset(img, 0xFF, sizeof img);
    img[9] = 0x12;    // inside the second 8-byte group
    img[4095] = 0x00; // the last byte of a page
    img[4097] = 0x7F;
    vb_flash_attach(img, sizeof img);
    struct Case {
        uint32_t offset;
        std::vector<uint8_t> data;
        bool over;
    };
    // The order matters, since each write programs bytes that later cases depend on. The 16 zeros
    // at 16 program bytes 16 to 31, which is what makes the single byte at 17 count as over
    // programmed. Writes of only 0xFF program nothing, so they may cross byte 9 without counting.
    const Case cases[] = {
        {0, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, false},
        {2, std::vector<uint8_t>(7, 0xFF), false},
        {3, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x55, 0xFF}, true},  // byte 9, from the image
        {1, std::vector<uint8_t>(20, 0xFF), false},
        {5, {0xAA, 0xFF, 0xFF, 0xFF, 0x01}, true},                    // byte 9 again
        {5, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00}, false},             // byte 10, fresh
        {16, std::vector<uint8_t>(16, 0x00), false},                  // an aligned fresh run
        {17, {0x0F}, true},
        {4090, std::vector<uint8_t>(5, 0x00), false},
        {4090, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00}, true},           // byte 4095, from the image
        {4096, std::vector<uint8_t>(24, 0xFF), false},
        {4096, {0xFF, 0x01}, true},                                  // byte 4097, from the image
    };
    uint32_t expected_over = 0;
    for (const Case &c : cases) {
        ASSERT_EQ(vb_flash_write(c.offset, c.data.data(), c.data.size()), 0) << c.offset;
        // The flag adds 0 or 1, and the running total is compared after each write, so a miss or a
        // false alarm shows up at the write that caused it.
        expected_over += c.over;
        vboard_flash_counters_t counters;
        vboard_flash_counters(&counters);
        EXPECT_EQ(counters.writes_over_programmed, expected_over) << "write at " << c.offset;
    }
    // Byte 9 held 0x12 from the image, then took 0x55 and 0x01 from two of the cases: 0x12 & 0x55
    // is 0x10, and & 0x01 leaves 0x00.
    EXPECT_EQ(img[3 + 6], 0x12 & 0x55 & 0x01);
    EXPECT_EQ(img[4096 + 1], 0x7F & 0x01);
    // An erase forgets every programmed byte of its page and no other.
    ASSERT_EQ(vb_flash_erase(4096, 4096), 0);
    const uint8_t zero = 0;
    // Byte 4097 is in the erased page, so programming it is fresh. Byte 17 is in the first page,
    // which was not erased, so the total grows by exactly one.
    ASSERT_EQ(vb_flash_write(4097, &zero, 1), 0);
    ASSERT_EQ(vb_flash_write(17, &zero, 1), 0);
    vboard_flash_counters_t counters;
    vboard_flash_counters(&counters);
    EXPECT_EQ(counters.writes_over_programmed, expected_over + 1);
}

TEST_F(Devices, FlashRangesAreChecked) {
    const struct flash_area *fa;
    ASSERT_EQ(flash_area_open(4, &fa), 0);
    uint8_t buf[16] = {};
    struct Case {
        off_t off;
        size_t len;
        int want;
    };
    // A read may end exactly at the region's end but not one byte past it, and an empty read at
    // the end is allowed. In the last case 16 + (SIZE_MAX - 8) would wrap to 7, which a plain
    // check of offset plus length would accept.
    const Case cases[] = {
        {0, 16, 0},
        {0x2E8000 - 16, 16, 0},
        {0x2E8000 - 15, 16, -EINVAL},
        {0x2E8000, 0, 0},
        {-1, 1, -EINVAL},
        {0x7FFFFFF0, 16, -EINVAL},
        {16, SIZE_MAX - 8, -EINVAL}, // must not wrap
    };
    for (const Case &c : cases) {
        // Valid cases stay within buf; invalid ones are refused before any copy.
        EXPECT_EQ(flash_area_read(fa, c.off, buf, c.len), c.want) << c.off << "+" << c.len;
    }
    // This goes to the device directly, past the area's own check: 4 << 20 is the first offset
    // beyond the 4 MiB chip.
    EXPECT_EQ(flash_read(&z_vboard_qspi_flash, 4 << 20, buf, 1), -EINVAL);
}

TEST_F(Devices, FlashFailuresCanBeInjected) {
    const struct flash_area *fa;
    ASSERT_EQ(flash_area_open(4, &fa), 0);
    const uint8_t data[4] = {1, 2, 3, 4};
    // The numbers are how many calls to let through and then how many to fail: the first write
    // passes, the next two return -EIO and the fourth works again.
    vboard_flash_inject_failure(VBOARD_FLASH_WRITE, 1, 2, -EIO);
    EXPECT_EQ(flash_area_write(fa, 0, data, 4), 0);
    EXPECT_EQ(flash_area_write(fa, 8, data, 4), -EIO);
    EXPECT_EQ(flash_area_write(fa, 16, data, 4), -EIO);
    EXPECT_EQ(flash_area_write(fa, 24, data, 4), 0);
    uint8_t buf[4];
    ASSERT_EQ(flash_area_read(fa, 8, buf, 4), 0);
    EXPECT_EQ(buf[0], 0xFF); // the failed write changed nothing
    vboard_flash_inject_failure(VBOARD_FLASH_ERASE, 0, 1, -EIO);
    EXPECT_EQ(flash_area_erase(fa, 0, 4096), -EIO);
    ASSERT_EQ(flash_area_read(fa, 0, buf, 4), 0);
    EXPECT_EQ(buf[0], 1);
    vboard_flash_counters_t c;
    vboard_flash_counters(&c);
    // Two failed writes and one failed erase make three. Failed calls are left out of the ordinary
    // counters, so only the writes at 0 and 24 count.
    EXPECT_EQ(c.failures_injected, 3u);
    EXPECT_EQ(c.writes, 2u);
    EXPECT_EQ(c.erases, 0u);
}

// ---- Pins ----------------------------------------------------------------------------------

TEST_F(Devices, OutputPinsAreTracedWithTheirTimes) {
    const struct device *p1 = device_get_binding("gpio1");
    ASSERT_TRUE(device_is_ready(p1));
    // Configuring the pin as an active output already drives it high, which gives the first trace
    // entry at time 0.
    ASSERT_EQ(gpio_pin_configure(p1, 1, GPIO_OUTPUT_ACTIVE), 0);
    vboard_advance_ms(125);
    gpio_pin_set(p1, 1, 0);
    vboard_advance_ms(125);
    gpio_pin_set(p1, 1, 0); // no change, no entry
    gpio_pin_set(p1, 1, 1);
    EXPECT_EQ(gpio_pin_get(p1, 1), 1);
    vboard_level_change_t t[8];
    ASSERT_EQ(vboard_led_trace(t, 8), 3u);
    EXPECT_EQ(t[0].when, 0);
    EXPECT_EQ(t[0].level, 1);
    EXPECT_EQ(t[1].when, 125000000);
    EXPECT_EQ(t[1].level, 0);
    EXPECT_EQ(t[2].when, 250000000);
    EXPECT_EQ(t[2].level, 1);
    // Active-low pins invert the logical level.
    ASSERT_EQ(gpio_pin_configure(p1, 2, GPIO_OUTPUT_INACTIVE | GPIO_ACTIVE_LOW), 0);
    // vboard_pin_level reports the electrical level, so an inactive active-low output reads 1.
    EXPECT_EQ(vboard_pin_level(1, 2), 1);
    EXPECT_EQ(gpio_pin_configure(p1, 40, GPIO_OUTPUT), -EINVAL);
}

std::vector<int> edges;
// Stores the pin mask, or -1 when called outside interrupt context, so comparing the list checks
// the number of edges, the pins and the context at once.
void on_edge(const struct device *, struct gpio_callback *, gpio_port_pins_t pins) {
    edges.push_back(k_is_in_isr() ? (int)pins : -1);
}

TEST_F(Devices, InputPinsSeePullsAndEdges) {
    const struct device *p0 = &z_vboard_gpio0;
    ASSERT_EQ(gpio_pin_configure(p0, 5, GPIO_INPUT | GPIO_PULL_UP), 0);
    EXPECT_EQ(gpio_pin_get(p0, 5), 1);
    edges.clear();
    // The driver keeps a pointer to this local object, so it has to be removed again before the
    // test returns.
    struct gpio_callback cb;
    gpio_init_callback(&cb, on_edge, BIT(5));
    ASSERT_EQ(gpio_add_callback(p0, &cb), 0);
    ASSERT_EQ(gpio_pin_interrupt_configure(p0, 5, GPIO_INT_EDGE_BOTH), 0);
    vboard_pin_drive(0, 5, 0);
    vboard_advance_ns(0);
    EXPECT_EQ(gpio_pin_get(p0, 5), 0);
    vboard_pin_drive(0, 5, 1);
    vboard_advance_ms(1);
    ASSERT_EQ(gpio_pin_interrupt_configure(p0, 5, GPIO_INT_EDGE_RISING), 0);
    vboard_pin_drive(0, 5, 0);
    vboard_advance_ms(1);
    // Only the first fall and rise are recorded. The last fall comes after the switch to rising
    // edges and adds nothing.
    std::vector<int> want = {1 << 5, 1 << 5};
    EXPECT_EQ(edges, want);
    EXPECT_EQ(gpio_pin_interrupt_configure(p0, 5, GPIO_INT_ENABLE), -RTOS_ENOTSUP);
    ASSERT_EQ(gpio_remove_callback(p0, &cb), 0);
    EXPECT_EQ(gpio_remove_callback(p0, &cb), -EINVAL);
}

// ---- USB serial channels ------------------------------------------------------------------

struct Received {
    std::string bytes;
    int callbacks = 0;
    // Starts true and is only ever ANDed, so a single callback on the wrong thread leaves it
    // false.
    bool in_usb_thread = true;
} received;

void on_uart(const struct device *dev, void *) {
    received.callbacks++;
    received.in_usb_thread &= !k_is_in_isr() &&
                              strcmp(k_thread_name_get(k_current_get()), "usbd") == 0;
    // Zephyr's interrupt-driven UART calls need uart_irq_update() before the ready state is
    // queried.
    uart_irq_update(dev);
    uint8_t buf[16];
    // Reads until nothing is left, so a 64-byte packet takes four reads of 16 but still counts as
    // one callback.
    while (uart_irq_rx_ready(dev)) {
        int n = uart_fifo_read(dev, buf, sizeof buf);
        received.bytes.append(reinterpret_cast<char *>(buf), (size_t)n);
    }
}

TEST_F(Devices, ConsoleInputArrivesPacketByPacketOnTheUsbThread) {
    received = Received{};
    // Larger numbers mean lower priority, so at 14 the test's thread gives way to more urgent
    // ones.
    k_thread_priority_set(k_current_get(), 14);
    const struct device *dev = device_get_binding("cdc_acm_0");
    ASSERT_NE(dev, nullptr);
    uart_irq_callback_user_data_set(dev, on_uart, nullptr);
    // Bytes wait in the device until receiving is switched on.
    vboard_console_inject(0, "early", 5);
    vboard_advance_ms(1);
    EXPECT_EQ(received.callbacks, 0);
    uart_irq_rx_enable(dev);
    vboard_advance_ms(1);
    EXPECT_EQ(received.bytes, "early");
    EXPECT_EQ(received.callbacks, 1);
    // Then each 64-byte USB packet raises the callback.
    std::string text(200, 'x');
    text += "\r\n";
    vboard_console_inject(0, text.data(), text.size());
    vboard_advance_ms(1);
    EXPECT_EQ(received.bytes, "early" + text);
    // The 202 bytes travel as packets of 64, 64, 64 and 10, and with the one callback for "early"
    // that makes five.
    EXPECT_EQ(received.callbacks, 5);
    EXPECT_TRUE(received.in_usb_thread);
}

TEST_F(Devices, ConsoleHoldsBackInputTheFirmwareDoesNotRead) {
    const struct device *dev = &z_vboard_cdc_acm0;
    std::string text(1000, 'y');
    vboard_console_inject(0, text.data(), text.size());
    vboard_advance_ms(5);
    // The device's buffer holds 256 bytes; the rest waits at the computer.
    unsigned char c;
    int got = 0;
    while (uart_poll_in(dev, &c) == 0) {
        got++;
    }
    EXPECT_EQ(got, 256);
    vboard_advance_ms(5);
    while (uart_poll_in(dev, &c) == 0) {
        got++;
    }
    // Emptying the buffer does not refill it by itself; the next 256 bytes come once time
    // advances, leaving 488 still waiting.
    EXPECT_EQ(got, 512);
}

TEST_F(Devices, ConsoleOutputIsCaptured) {
    const struct device *dev = &z_vboard_cdc_acm0;
    for (char c : std::string("hello\r\n")) {
        uart_poll_out(dev, (unsigned char)c);
    }
    const uint8_t more[] = {'o', 'k'};
    EXPECT_EQ(uart_fifo_fill(dev, more, 2), 2);
    char buf[32];
    size_t n = vboard_console_read(0, buf, sizeof buf);
    EXPECT_EQ(std::string(buf, n), "hello\r\nok");
    EXPECT_EQ(vboard_console_read(0, buf, sizeof buf), 0u);
    // 9 is neither valid answer, so the check fails if the call reports success without storing a
    // value.
    uint32_t dtr = 9;
    ASSERT_EQ(uart_line_ctrl_get(dev, UART_LINE_CTRL_DTR, &dtr), 0);
    EXPECT_EQ(dtr, 1u);
    vboard_console_set_connected(0, false);
    ASSERT_EQ(uart_line_ctrl_get(dev, UART_LINE_CTRL_DTR, &dtr), 0);
    EXPECT_EQ(dtr, 0u);
}

// ---- Control commands ------------------------------------------------------------------------

std::vector<std::string> replies;
void collect(void *, const char *text) { replies.push_back(text); }

// Returns the last reply given during the call, or "(none)" if there was none, as with a command
// that answers later.
std::string command(const char *line) {
    replies.clear();
    vb_control_execute(line, collect, nullptr);
    return replies.empty() ? "(none)" : replies.back();
}

TEST_F(Devices, ControlCommands) {
    EXPECT_EQ(command("time"), "ok 0 0");
    EXPECT_EQ(command("bogus"), "err unknown command bogus (try help)");
    EXPECT_EQ(command("advance"), "err usage: advance MS -> ok HOST_NS, once the board's clock got there");
    EXPECT_EQ(command("console-write 0 6869"), "ok");
    EXPECT_EQ(command("console-write 0 6g"), "err bad hex");
    uart_poll_out(&z_vboard_cdc_acm0, 'A');
    EXPECT_EQ(command("console-read 0"), "ok 41");
    // The first read consumed the byte, so this reply has an empty payload after the space.
    EXPECT_EQ(command("console-read 0"), "ok ");
    gpio_pin_configure(&z_vboard_gpio1, 1, GPIO_OUTPUT_ACTIVE);
    EXPECT_EQ(command("led"), "ok 0:1");
    EXPECT_EQ(command("pin-drive 0 3 1"), "ok");
    EXPECT_EQ(command("pin-get 0 3"), "ok 1");
    // The arguments mirror vboard_flash_inject_failure: skip 0, fail 1, with error 5 given as a
    // positive number and returned as -EIO.
    EXPECT_EQ(command("flash-fail erase 0 1 5"), "ok");
    EXPECT_EQ(flash_erase(&z_vboard_qspi_flash, 0, 4096), -EIO);
    // rfind with position 0 tests only the start of the reply, so any fields after erases are
    // ignored.
    EXPECT_EQ(command("flash").rfind("ok reads=0 writes=0 erases=0", 0), 0u);
    printk("Init heap\n");
    EXPECT_EQ(command("rtos-log"), "ok 496e697420686561700a");
    // advance answers once the clock gets there.
    vb_clock_hold(true);
    replies.clear();
    vb_control_execute("advance 25", collect, nullptr);
    EXPECT_TRUE(replies.empty());
    vboard_advance_ms(30);
    ASSERT_EQ(replies.size(), 1u);
    // The reply gives the time asked for, 25 ms in nanoseconds, although the clock was moved on to
    // 30 ms.
    EXPECT_EQ(replies[0], "ok 25000000");
}

} // namespace
