// The background-callback queue: idempotent queuing, batches, nesting,
// teardown and collection.
#include "fixture.h"

#include <zephyr/kernel.h>

#include <string>

namespace {

using Background = Board;

std::string trail;
background_callback_t a, b, c;

void note(void *data) { trail += *static_cast<const char *>(data); }

TEST_F(Background, QueuingIsIdempotent) {
    trail.clear();
    static const char A = 'a';
    for (int i = 0; i < 5; i++) {
        background_callback_add(&a, note, const_cast<char *>(&A));
    }
    EXPECT_TRUE(background_callback_pending());
    background_callback_run_all();
    EXPECT_EQ(trail, "a");
    EXPECT_FALSE(background_callback_pending());
    background_callback_run_all();
    EXPECT_EQ(trail, "a");
}

TEST_F(Background, RunsInQueueOrder) {
    trail.clear();
    static const char A = 'a', B = 'b', C = 'c';
    background_callback_add(&b, note, const_cast<char *>(&B));
    background_callback_add(&a, note, const_cast<char *>(&A));
    background_callback_add(&c, note, const_cast<char *>(&C));
    background_callback_add(&b, note, const_cast<char *>(&B));
    background_callback_run_all();
    EXPECT_EQ(trail, "bac");
}

// a re-adds itself and adds c; b (already in the batch) re-adds a again.
void a_readds(void *) {
    trail += 'a';
    background_callback_add(&a, a_readds, nullptr);
    background_callback_add(&c, note, const_cast<char *>("c"));
}
void b_readds_a(void *) {
    trail += 'b';
    background_callback_add_core(&a);
}

TEST_F(Background, RecordsAddedMidBatchRunInTheNextBatch) {
    trail.clear();
    background_callback_add(&a, a_readds, nullptr);
    background_callback_add(&b, b_readds_a, nullptr);
    background_callback_run_all();
    EXPECT_EQ(trail, "ab");
    background_callback_run_all();
    // a and c, each once, then nothing more was added by b.
    EXPECT_EQ(trail, "abac");
    background_callback_run_all();
    EXPECT_EQ(trail, "abaca"); // a keeps re-adding itself, one run per batch
}

int nested_runs;
void nested(void *) {
    nested_runs++;
    // From inside a batch: returns at once, twice, and must not let a third
    // call run a batch of its own.
    background_callback_add(&c, note, const_cast<char *>("c"));
    background_callback_run_all();
    background_callback_run_all();
    trail += 'n';
}

TEST_F(Background, NestedRunsReturnAndKeepThePrevention) {
    trail.clear();
    nested_runs = 0;
    static const char B = 'b';
    background_callback_add(&a, nested, nullptr);
    background_callback_add(&b, note, const_cast<char *>(&B));
    background_callback_run_all();
    EXPECT_EQ(trail, "nb"); // c waits for the next batch
    EXPECT_EQ(nested_runs, 1);
    background_callback_add(&a, nested, nullptr);
    background_callback_run_all();
    EXPECT_EQ(trail, "nbcn");
    background_callback_run_all();
    EXPECT_EQ(trail, "nbcnc");
}

void from_timer(struct k_timer *) {
    static const char T = 't';
    background_callback_add(&a, note, const_cast<char *>(&T));
}

TEST_F(Background, AnInterruptQueuesAndWakesTheMainThread) {
    trail.clear();
    struct k_timer t;
    k_timer_init(&t, from_timer, nullptr);
    k_timer_start(&t, K_MSEC(40), K_NO_WAIT);
    // The usual wait loop: without a deadline only the wake-up ends it.
    while (!background_callback_pending()) {
        port_idle_until_interrupt();
    }
    EXPECT_EQ(k_uptime_get(), 40);
    background_callback_run_all();
    EXPECT_EQ(trail, "t");
}

TEST_F(Background, ResetDropsRecordsOnTheHeapAndCollectionMarksData) {
    trail.clear();
    supervisor_vm_attach(FakeVm::hooks());
    background_callback_t *on_heap = reinterpret_cast<background_callback_t *>(FakeVm::heap);
    *on_heap = background_callback_t{};
    static const char A = 'a', C = 'c';
    background_callback_add(on_heap, note, const_cast<char *>("h"));
    background_callback_add(&a, note, const_cast<char *>(&A));
    background_callback_add(&b, note, FakeVm::heap + 100); // data on the heap
    background_callback_add(&c, note, const_cast<char *>(&C));
    FakeVm::root_count = 0;
    background_callback_gc_collect();
    EXPECT_EQ(FakeVm::root_count, 4u);
    EXPECT_EQ(FakeVm::roots[2], &b.data);
    background_callback_reset();
    supervisor_vm_detach();
    EXPECT_EQ(on_heap->prev, nullptr);
    EXPECT_EQ(b.prev, nullptr);
    background_callback_run_all();
    EXPECT_EQ(trail, "ac");
}

} // namespace
