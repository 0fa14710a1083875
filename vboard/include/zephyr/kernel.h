// The RTOS kernel as the firmware sees it: the Zephyr call names, records and
// constants that Tarvik uses, implemented by the virtual board (vboard/kernel).
//
// Threads are cooperative coroutines on one host thread, switched only inside
// kernel calls, so every run is deterministic. A higher-priority thread that
// becomes ready preempts at the next kernel call or interrupt window, as it
// would on the board at its next instruction. Interrupt handlers (timer
// expiries, device models) run when the CPU waits or at an interrupt window
// (see <zephyr/arch/cpu.h>); k_is_in_isr() is true while they run.
//
// Time: 10 000 ticks per second since the board started. In virtual time the
// clock moves only while every thread waits, and then jumps to the next
// deadline; see docs/architecture.md for the clock policies.
//
// Error returns are negative error numbers as the RTOS documents them;
// values above 34 are the RTOS's own (<zephyr/sys/errno_rtos.h>).
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>

#include <vboard/event.h>
#include <zephyr/arch/cpu.h>
#include <zephyr/sys/errno_rtos.h>
#include <zephyr/sys/printk.h>

#define CONFIG_SYS_CLOCK_TICKS_PER_SEC 10000
#define CONFIG_SYS_CLOCK_HW_CYCLES_PER_SEC 32768
#define CONFIG_MAIN_THREAD_PRIORITY 0
#define CONFIG_NUM_PREEMPT_PRIORITIES 15
#define CONFIG_NUM_COOP_PRIORITIES 16

// ---- Time-outs ----------------------------------------------------------------

typedef int64_t k_ticks_t;
typedef struct {
    k_ticks_t ticks;
} k_timeout_t;

constexpr k_timeout_t z_timeout_ticks(k_ticks_t t) { return k_timeout_t{t}; }

#define K_TICKS_FOREVER ((k_ticks_t)-1)
#define K_NO_WAIT z_timeout_ticks(0)
#define K_FOREVER z_timeout_ticks(K_TICKS_FOREVER)
#define K_TICKS(t) z_timeout_ticks((k_ticks_t)(t))
#define K_USEC(us) z_timeout_ticks(k_us_to_ticks_ceil64(us))
#define K_MSEC(ms) z_timeout_ticks(k_ms_to_ticks_ceil64(ms))
#define K_SECONDS(s) K_MSEC((int64_t)(s) * 1000)
// An absolute deadline in ticks since start (encoded below K_TICKS_FOREVER).
#define K_TIMEOUT_ABS_TICKS(t) z_timeout_ticks(K_TICKS_FOREVER - 1 - (k_ticks_t)(t))
#define K_TIMEOUT_EQ(a, b) ((a).ticks == (b).ticks)

constexpr k_ticks_t k_ms_to_ticks_ceil64(int64_t ms) { return ms * 10; }
constexpr k_ticks_t k_us_to_ticks_ceil64(int64_t us) { return (us + 99) / 100; }
constexpr int64_t k_ticks_to_ms_floor64(k_ticks_t t) { return t / 10; }
constexpr int64_t k_ticks_to_us_floor64(k_ticks_t t) { return t * 100; }

// ---- Threads ----------------------------------------------------------------

struct k_thread;
typedef struct k_thread *k_tid_t;
typedef void (*k_thread_entry_t)(void *p1, void *p2, void *p3);

// Threads waiting on an object, highest priority first, FIFO among equals.
typedef struct {
    struct k_thread *head;
} _wait_q_t;

// Where a thread's stack is; delta is the part reserved at the top.
struct _thread_stack_info {
    uintptr_t start;
    size_t size;
    size_t delta;
};

typedef struct z_thread_stack_element {
    char data;
} k_thread_stack_t;

#define K_THREAD_STACK_DEFINE(sym, size) alignas(16) k_thread_stack_t sym[size]
#define K_KERNEL_STACK_DEFINE(sym, size) K_THREAD_STACK_DEFINE(sym, size)
#define K_THREAD_STACK_SIZEOF(sym) sizeof(sym)

// Room for the host's saved CPU context (checked where it is used).
#define Z_VBOARD_ARCH_CONTEXT_BYTES 400

struct k_thread {
    struct _thread_stack_info stack_info;
    // The rest is the kernel's own.
    const char *z_name;
    int z_prio;
    uint8_t z_state;
    int z_sched_locked;                 // k_sched_lock depth
    uint32_t z_basepri, z_primask;      // interrupt masks, kept per thread
    struct k_thread *z_next_ready;
    struct k_thread *z_next_wait;
    _wait_q_t *z_waiting_on;
    int z_swap_retval;                  // what the blocking call returns
    uint32_t z_wait_events;             // k_event: wanted, then matched
    bool z_wait_all;
    void *z_swap_data;                  // k_msgq: the caller's message buffer
    vb_event_t z_timeout;
    k_thread_entry_t z_entry;
    void *z_p1, *z_p2, *z_p3;
    _wait_q_t z_joiners;
    alignas(16) unsigned char z_arch[Z_VBOARD_ARCH_CONTEXT_BYTES];
};

k_tid_t k_current_get(void);
void k_thread_priority_set(k_tid_t thread, int prio);
int k_thread_priority_get(k_tid_t thread);
// Starts entry(p1, p2, p3) on stack after delay (K_NO_WAIT: now). options unused.
k_tid_t k_thread_create(struct k_thread *thread, k_thread_stack_t *stack, size_t stack_size,
                        k_thread_entry_t entry, void *p1, void *p2, void *p3, int prio,
                        uint32_t options, k_timeout_t delay);
int k_thread_name_set(k_tid_t thread, const char *name);
const char *k_thread_name_get(k_tid_t thread);
void k_thread_abort(k_tid_t thread);
// 0 when the thread has ended, -EBUSY (no wait) or -EAGAIN (time-out) otherwise.
int k_thread_join(struct k_thread *thread, k_timeout_t timeout);

void k_yield(void);
// Returns the milliseconds left when woken early (never, here), else 0.
int32_t k_sleep(k_timeout_t timeout);
int32_t k_msleep(int32_t ms);
int32_t k_usleep(int32_t us);
// Spins for usec microseconds: the clock moves, no other thread runs.
void k_busy_wait(uint32_t usec);

void k_sched_lock(void);
void k_sched_unlock(void);
bool k_is_in_isr(void);

// The application's main(). The process's own main belongs to the host, so
// the file that defines main() is compiled with main renamed to this (see
// tarvik_rtos_main in cmake/Tarvik.cmake).
extern "C" int z_vboard_app_main(void);

// ---- Clock ----------------------------------------------------------------------

int64_t k_uptime_ticks(void);
int64_t k_uptime_get(void); // milliseconds
uint32_t k_uptime_get_32(void);
uint32_t k_cycle_get_32(void);
uint64_t k_cycle_get_64(void);

// ---- Timers -----------------------------------------------------------------------

struct k_timer {
    vb_event_t z_expiry;
    void (*expiry_fn)(struct k_timer *timer); // interrupt context
    void (*stop_fn)(struct k_timer *timer);
    k_ticks_t z_period;
    uint32_t z_status; // expiries since last read
    void *user_data;
    _wait_q_t z_wait_q;
};

#define K_TIMER_DEFINE(name, expiry, stop) \
    struct k_timer name = {vb_event_t{}, expiry, stop, 0, 0, nullptr, _wait_q_t{}}

void k_timer_init(struct k_timer *timer, void (*expiry_fn)(struct k_timer *),
                  void (*stop_fn)(struct k_timer *));
// First expiry after duration, then every period (K_NO_WAIT or K_FOREVER: once).
void k_timer_start(struct k_timer *timer, k_timeout_t duration, k_timeout_t period);
void k_timer_stop(struct k_timer *timer);
uint32_t k_timer_status_get(struct k_timer *timer);
// Waits for the next expiry (or the stop) and returns the expiry count.
uint32_t k_timer_status_sync(struct k_timer *timer);
k_ticks_t k_timer_remaining_ticks(const struct k_timer *timer);
static inline void k_timer_user_data_set(struct k_timer *t, void *d) { t->user_data = d; }
static inline void *k_timer_user_data_get(const struct k_timer *t) { return t->user_data; }

// ---- Events ----------------------------------------------------------------------

struct k_event {
    uint32_t events;
    _wait_q_t z_wait_q;
};
#define K_EVENT_DEFINE(name) struct k_event name = {0, _wait_q_t{}}

void k_event_init(struct k_event *event);
// ORs events in; returns the previous set.
uint32_t k_event_post(struct k_event *event, uint32_t events);
// Replaces the set; returns the previous set.
uint32_t k_event_set(struct k_event *event, uint32_t events);
uint32_t k_event_set_masked(struct k_event *event, uint32_t events, uint32_t mask);
uint32_t k_event_clear(struct k_event *event, uint32_t events);
// Waits until any of events is set; reset clears the whole set first.
// Returns the matching events, 0 on time-out.
uint32_t k_event_wait(struct k_event *event, uint32_t events, bool reset, k_timeout_t timeout);
uint32_t k_event_wait_all(struct k_event *event, uint32_t events, bool reset,
                          k_timeout_t timeout);
static inline uint32_t k_event_test(struct k_event *event, uint32_t mask) {
    return event->events & mask;
}

// ---- Semaphores ------------------------------------------------------------------

struct k_sem {
    unsigned int count;
    unsigned int limit;
    _wait_q_t z_wait_q;
};
#define K_SEM_MAX_LIMIT 0xFFFFFFFFu
#define K_SEM_DEFINE(name, initial, lim) struct k_sem name = {initial, lim, _wait_q_t{}}

int k_sem_init(struct k_sem *sem, unsigned int initial_count, unsigned int limit);
// 0 when taken, -EBUSY without waiting, -EAGAIN on time-out.
int k_sem_take(struct k_sem *sem, k_timeout_t timeout);
void k_sem_give(struct k_sem *sem);
void k_sem_reset(struct k_sem *sem);
static inline unsigned int k_sem_count_get(struct k_sem *sem) { return sem->count; }

// ---- Mutexes (recursive) ---------------------------------------------------------

struct k_mutex {
    struct k_thread *owner;
    uint32_t lock_count;
    _wait_q_t z_wait_q;
};
#define K_MUTEX_DEFINE(name) struct k_mutex name = {nullptr, 0, _wait_q_t{}}

int k_mutex_init(struct k_mutex *mutex);
// 0 when held (again, for the owner), -EBUSY without waiting, -EAGAIN on time-out.
int k_mutex_lock(struct k_mutex *mutex, k_timeout_t timeout);
// 0, or -EPERM when the caller is not the owner, -EINVAL when not locked.
int k_mutex_unlock(struct k_mutex *mutex);

// ---- Message queues --------------------------------------------------------------

struct k_msgq {
    char *buffer_start;
    char *buffer_end;
    char *read_ptr;
    char *write_ptr;
    size_t msg_size;
    uint32_t max_msgs;
    uint32_t used_msgs;
    _wait_q_t z_wait_q; // readers when empty, writers when full
};

void k_msgq_init(struct k_msgq *msgq, char *buffer, size_t msg_size, uint32_t max_msgs);
// 0, -ENOMSG (RTOS_ENOMSG) full/empty without waiting, -EAGAIN on time-out.
int k_msgq_put(struct k_msgq *msgq, const void *data, k_timeout_t timeout);
int k_msgq_get(struct k_msgq *msgq, void *data, k_timeout_t timeout);
int k_msgq_peek(struct k_msgq *msgq, void *data);
void k_msgq_purge(struct k_msgq *msgq);
static inline uint32_t k_msgq_num_used_get(struct k_msgq *q) { return q->used_msgs; }
static inline uint32_t k_msgq_num_free_get(struct k_msgq *q) { return q->max_msgs - q->used_msgs; }

// ---- Work queues -----------------------------------------------------------------

struct k_work;
struct k_work_q;
typedef void (*k_work_handler_t)(struct k_work *work);

struct k_work {
    k_work_handler_t handler;
    struct k_work *z_next;
    struct k_work_q *z_queue;
    bool z_pending;
};

struct k_work_queue_config {
    const char *name;
    bool no_yield;
};

struct k_work_q {
    struct k_thread thread;
    struct k_work *z_head;
    struct k_work *z_tail;
    _wait_q_t z_idle;
};

void k_work_init(struct k_work *work, k_work_handler_t handler);
void k_work_queue_init(struct k_work_q *queue);
void k_work_queue_start(struct k_work_q *queue, k_thread_stack_t *stack, size_t stack_size,
                        int prio, const struct k_work_queue_config *cfg);
// 1 when queued, 0 when it already was (interrupt-safe).
int k_work_submit_to_queue(struct k_work_q *queue, struct k_work *work);
// Onto the system work queue.
int k_work_submit(struct k_work *work);
// Takes a queued item off its queue; 0 when it is no longer pending.
int k_work_cancel(struct k_work *work);

// ---- Heap ------------------------------------------------------------------------

// The RTOS heap, in board RAM. NULL when exhausted.
void *k_malloc(size_t size);
void k_free(void *ptr);
void *k_calloc(size_t nmemb, size_t size);
void *k_realloc(void *ptr, size_t size);
