// The RTOS stand-in: virtual time, timers in interrupt context, the waiting
// objects, threads and priorities, interrupt masks. Every test runs in
// virtual time and takes no real time.
#include <gtest/gtest.h>

#include <board/memory_map.h>
#include <vboard/control.h>
#include <zephyr/kernel.h>

#include "vboard/host/host.h"

#include <string>
#include <vector>

namespace {

class Kernel : public ::testing::Test {
  protected:
    void SetUp() override { vboard_test_reset(); }
};

TEST_F(Kernel, ClockStartsAtZeroAndMovesOnlyWhenAdvanced) {
    EXPECT_EQ(k_uptime_ticks(), 0);
    for (int i = 0; i < 1000; i++) {
        (void)k_uptime_ticks(); // reading the clock does not move it
    }
    EXPECT_EQ(k_uptime_ticks(), 0);
    vboard_advance_ms(1500);
    EXPECT_EQ(k_uptime_ticks(), 15000);
    EXPECT_EQ(k_uptime_get(), 1500);
    EXPECT_EQ(k_cycle_get_32(), 1500u * 32768 / 1000);
}

TEST_F(Kernel, SleepTakesExactlyItsTime) {
    k_msleep(250);
    EXPECT_EQ(k_uptime_get(), 250);
    k_sleep(K_TICKS(3));
    EXPECT_EQ(k_uptime_ticks(), 2503);
    k_usleep(150); // rounded up to whole ticks
    EXPECT_EQ(k_uptime_ticks(), 2505);
}

struct TimerLog {
    int expiries = 0;
    bool all_in_isr = true;
    int64_t last_tick = -1;
};
TimerLog timer_log;

void count_expiry(struct k_timer *) {
    timer_log.expiries++;
    timer_log.all_in_isr &= k_is_in_isr();
    timer_log.last_tick = k_uptime_ticks();
}

TEST_F(Kernel, PeriodicTimerExpiresInInterruptContextWithoutDrift) {
    timer_log = TimerLog{};
    struct k_timer t;
    k_timer_init(&t, count_expiry, nullptr);
    EXPECT_FALSE(k_is_in_isr());
    k_timer_start(&t, K_TICKS(10), K_TICKS(10)); // every millisecond
    vboard_advance_ms(10);
    EXPECT_EQ(timer_log.expiries, 10);
    EXPECT_TRUE(timer_log.all_in_isr);
    EXPECT_EQ(timer_log.last_tick, 100);
    EXPECT_EQ(k_timer_status_get(&t), 10u);
    k_timer_stop(&t);
    vboard_advance_ms(100);
    EXPECT_EQ(timer_log.expiries, 10);
}

int stops = 0;
void count_stop(struct k_timer *) { stops++; }

TEST_F(Kernel, OneShotTimerAndStopFunction) {
    timer_log = TimerLog{};
    stops = 0;
    struct k_timer t;
    k_timer_init(&t, count_expiry, count_stop);
    k_timer_start(&t, K_MSEC(5), K_NO_WAIT);
    EXPECT_EQ(k_timer_remaining_ticks(&t), 50);
    vboard_advance_ms(50);
    EXPECT_EQ(timer_log.expiries, 1);
    k_timer_stop(&t); // not running: no stop call
    EXPECT_EQ(stops, 0);
    k_timer_start(&t, K_MSEC(5), K_NO_WAIT);
    k_timer_stop(&t);
    EXPECT_EQ(stops, 1);
}

struct k_event ev;
void post_bit_2(struct k_timer *) { k_event_post(&ev, 2); }

TEST_F(Kernel, EventWaitWakesOnPostAndTimesOut) {
    k_event_init(&ev);
    struct k_timer t;
    k_timer_init(&t, post_bit_2, nullptr);
    k_timer_start(&t, K_MSEC(30), K_NO_WAIT);
    EXPECT_EQ(k_event_wait(&ev, 0x6, false, K_MSEC(100)), 2u);
    EXPECT_EQ(k_uptime_get(), 30);
    // Already set: no wait at all.
    EXPECT_EQ(k_event_wait(&ev, 0x2, false, K_FOREVER), 2u);
    EXPECT_EQ(k_uptime_get(), 30);
    // reset clears the wanted bits first, so this one waits out its time.
    EXPECT_EQ(k_event_wait(&ev, 0x2, true, K_MSEC(20)), 0u);
    EXPECT_EQ(k_uptime_get(), 50);
    // An absolute deadline.
    EXPECT_EQ(k_event_wait(&ev, 1, false, K_TIMEOUT_ABS_TICKS(700)), 0u);
    EXPECT_EQ(k_uptime_ticks(), 700);
    // set replaces, clear removes.
    k_event_post(&ev, 0x10);
    EXPECT_EQ(k_event_set(&ev, 0x1), 0x10u);
    EXPECT_EQ(k_event_test(&ev, 0xFF), 0x1u);
    k_event_clear(&ev, 0x1);
    EXPECT_EQ(k_event_wait(&ev, 0xFF, false, K_NO_WAIT), 0u);
}

// A second thread, for the cross-thread tests.
K_THREAD_STACK_DEFINE(worker_stack, 32768);
struct k_thread worker;
std::vector<std::string> trail;

struct k_sem sem;
void sem_giver(void *, void *, void *) {
    trail.push_back("worker starts");
    k_msleep(10);
    trail.push_back("worker gives");
    k_sem_give(&sem);
    trail.push_back("worker ends");
}

TEST_F(Kernel, SemaphoreHandsOverBetweenThreads) {
    trail.clear();
    ASSERT_EQ(k_sem_init(&sem, 0, 1), 0);
    EXPECT_EQ(k_sem_init(&sem, 2, 1), -EINVAL);
    ASSERT_EQ(k_sem_init(&sem, 0, 1), 0);
    // Lower priority than main: it starts only when main waits.
    k_thread_create(&worker, worker_stack, sizeof worker_stack, sem_giver, nullptr, nullptr,
                    nullptr, 5, 0, K_NO_WAIT);
    trail.push_back("main waits");
    EXPECT_EQ(k_sem_take(&sem, K_MSEC(100)), 0);
    trail.push_back("main took");
    EXPECT_EQ(k_uptime_get(), 10);
    EXPECT_EQ(k_sem_take(&sem, K_NO_WAIT), -EBUSY);
    EXPECT_EQ(k_sem_take(&sem, K_MSEC(5)), -EAGAIN);
    EXPECT_EQ(k_uptime_get(), 15);
    EXPECT_EQ(k_thread_join(&worker, K_FOREVER), 0);
    // Main has the higher priority: the give hands it the CPU at once.
    std::vector<std::string> want = {"main waits", "worker starts", "worker gives",
                                     "main took", "worker ends"};
    EXPECT_EQ(trail, want);
}

void high_priority(void *, void *, void *) { trail.push_back("high runs"); }

TEST_F(Kernel, HigherPriorityPreemptsUnlessTheSchedulerIsLocked) {
    trail.clear();
    k_thread_priority_set(k_current_get(), 14);
    EXPECT_EQ(k_thread_priority_get(k_current_get()), 14);
    k_thread_create(&worker, worker_stack, sizeof worker_stack, high_priority, nullptr, nullptr,
                    nullptr, 3, 0, K_NO_WAIT);
    trail.push_back("main after create");
    k_sched_lock();
    k_thread_create(&worker, worker_stack, sizeof worker_stack, high_priority, nullptr, nullptr,
                    nullptr, 3, 0, K_NO_WAIT);
    trail.push_back("main still locked");
    k_sched_unlock();
    trail.push_back("main unlocked");
    std::vector<std::string> want = {"high runs", "main after create", "main still locked",
                                     "high runs", "main unlocked"};
    EXPECT_EQ(trail, want);
}

struct k_mutex mutex;
int other_lock_result, other_unlock_result;
void try_mutex(void *, void *, void *) {
    other_lock_result = k_mutex_lock(&mutex, K_NO_WAIT);
    other_unlock_result = k_mutex_unlock(&mutex);
}

TEST_F(Kernel, RecursiveMutex) {
    k_mutex_init(&mutex);
    EXPECT_EQ(k_mutex_unlock(&mutex), -EINVAL);
    EXPECT_EQ(k_mutex_lock(&mutex, K_NO_WAIT), 0);
    EXPECT_EQ(k_mutex_lock(&mutex, K_NO_WAIT), 0);
    k_thread_create(&worker, worker_stack, sizeof worker_stack, try_mutex, nullptr, nullptr,
                    nullptr, -1, 0, K_NO_WAIT);
    EXPECT_EQ(other_lock_result, -EBUSY);
    EXPECT_EQ(other_unlock_result, -EPERM);
    EXPECT_EQ(k_mutex_unlock(&mutex), 0);
    EXPECT_EQ(mutex.owner, k_current_get());
    EXPECT_EQ(k_mutex_unlock(&mutex), 0);
    EXPECT_EQ(mutex.owner, nullptr);
}

struct k_msgq msgq;
char msgq_buf[4 * 2];
void put_later(struct k_timer *) {
    uint16_t v = 0xBEEF;
    k_msgq_put(&msgq, &v, K_NO_WAIT);
}

TEST_F(Kernel, MessageQueue) {
    k_msgq_init(&msgq, msgq_buf, 2, 4);
    uint16_t v;
    EXPECT_EQ(k_msgq_get(&msgq, &v, K_NO_WAIT), -RTOS_ENOMSG);
    for (uint16_t i = 1; i <= 4; i++) {
        EXPECT_EQ(k_msgq_put(&msgq, &i, K_NO_WAIT), 0);
    }
    uint16_t five = 5;
    EXPECT_EQ(k_msgq_put(&msgq, &five, K_NO_WAIT), -RTOS_ENOMSG);
    EXPECT_EQ(k_msgq_num_used_get(&msgq), 4u);
    EXPECT_EQ(k_msgq_peek(&msgq, &v), 0);
    EXPECT_EQ(v, 1);
    for (uint16_t i = 1; i <= 4; i++) {
        EXPECT_EQ(k_msgq_get(&msgq, &v, K_NO_WAIT), 0);
        EXPECT_EQ(v, i);
    }
    // A reader blocked on the empty queue gets the message straight away.
    struct k_timer t;
    k_timer_init(&t, put_later, nullptr);
    k_timer_start(&t, K_MSEC(7), K_NO_WAIT);
    EXPECT_EQ(k_msgq_get(&msgq, &v, K_FOREVER), 0);
    EXPECT_EQ(v, 0xBEEF);
    EXPECT_EQ(k_uptime_get(), 7);
    EXPECT_EQ(k_msgq_get(&msgq, &v, K_MSEC(3)), -EAGAIN);
    k_msgq_put(&msgq, &five, K_NO_WAIT);
    k_msgq_purge(&msgq);
    EXPECT_EQ(k_msgq_num_used_get(&msgq), 0u);
}

TEST_F(Kernel, MainStackAndHeap) {
    struct k_thread *self = k_current_get();
    int local = 0;
    uintptr_t here = reinterpret_cast<uintptr_t>(&local);
    EXPECT_GE(here, self->stack_info.start);
    EXPECT_LT(here, self->stack_info.start + self->stack_info.size);
    void *p = k_malloc(100);
    ASSERT_NE(p, nullptr);
    uintptr_t a = reinterpret_cast<uintptr_t>(p);
    EXPECT_GE(a, BOARD_RTOS_HEAP_START);
    EXPECT_LT(a, BOARD_RTOS_HEAP_START + BOARD_RTOS_HEAP_SIZE);
    k_free(p);
    EXPECT_EQ(k_malloc(BOARD_RTOS_HEAP_SIZE), nullptr);
    int *z = static_cast<int *>(k_calloc(10, sizeof(int)));
    ASSERT_NE(z, nullptr);
    EXPECT_EQ(z[9], 0);
    EXPECT_EQ(k_calloc(SIZE_MAX / 2, 4), nullptr);
    k_free(z);
}

int work_runs;
const char *work_thread_name;
void count_work(struct k_work *) {
    work_runs++;
    work_thread_name = k_thread_name_get(k_current_get());
}

TEST_F(Kernel, WorkQueueSubmissionIsIdempotentWhilePending) {
    work_runs = 0;
    struct k_work w;
    k_work_init(&w, count_work);
    k_thread_priority_set(k_current_get(), 14); // below the system work queue
    k_sched_lock();
    EXPECT_EQ(k_work_submit(&w), 1);
    EXPECT_EQ(k_work_submit(&w), 0);
    k_sched_unlock();
    EXPECT_EQ(work_runs, 1);
    EXPECT_STREQ(work_thread_name, "sysworkq");
}

TEST_F(Kernel, MaskedInterruptsWaitForTheWindowAfterUnmasking) {
    timer_log = TimerLog{};
    struct k_timer t;
    k_timer_init(&t, count_expiry, nullptr);
    k_timer_start(&t, K_NO_WAIT, K_NO_WAIT); // due now
    __set_BASEPRI(0x10);
    arch_interrupt_window();
    EXPECT_EQ(timer_log.expiries, 0);
    __set_BASEPRI(0);
    arch_interrupt_window();
    EXPECT_EQ(timer_log.expiries, 1);
    // Waiting with interrupts masked still lets them in (the masks are the
    // waiting thread's; the idle CPU has them open).
    k_timer_start(&t, K_MSEC(1), K_NO_WAIT);
    unsigned key = irq_lock();
    k_msleep(2);
    irq_unlock(key);
    EXPECT_EQ(timer_log.expiries, 2);
}

TEST_F(Kernel, BusyPollingStillMovesTheClock) {
    // Code that polls without ever waiting sees time pass: 1000 polls, 1 ms.
    for (int i = 0; i < 999; i++) {
        arch_interrupt_window();
    }
    EXPECT_EQ(k_uptime_ticks(), 0);
    arch_interrupt_window();
    EXPECT_EQ(k_uptime_ticks(), 10);
    k_busy_wait(250);
    EXPECT_EQ(k_uptime_ticks(), 12);
}

int host_work_runs;
void count_host_work(vb_host_work_t *) { host_work_runs++; }

// Most polls find nothing to do and return early; none may miss what is due:
// a timer falls due at the poll that ends its quantum and is taken there,
// one that is due already at the next poll, and posted host work at the
// very next poll whatever the count.
TEST_F(Kernel, EveryPollTakesWhatIsDue) {
    timer_log = TimerLog{};
    struct k_timer t;
    k_timer_init(&t, count_expiry, nullptr);
    k_timer_start(&t, K_MSEC(1), K_NO_WAIT);
    for (int i = 0; i < 999; i++) {
        arch_interrupt_window();
    }
    EXPECT_EQ(timer_log.expiries, 0);
    arch_interrupt_window(); // the 1000th: 1 ms has passed
    EXPECT_EQ(timer_log.expiries, 1);
    for (int i = 0; i < 10; i++) {
        arch_interrupt_window();
    }
    k_timer_start(&t, K_NO_WAIT, K_NO_WAIT); // due now, mid-quantum
    arch_interrupt_window();
    EXPECT_EQ(timer_log.expiries, 2);
    host_work_runs = 0;
    vb_host_work_t work = {count_host_work, nullptr, false};
    for (int i = 0; i < 3; i++) {
        arch_interrupt_window();
    }
    vb_host_post(&work);
    arch_interrupt_window();
    EXPECT_EQ(host_work_runs, 1);
    arch_interrupt_window();
    EXPECT_EQ(host_work_runs, 1);
}

} // namespace
