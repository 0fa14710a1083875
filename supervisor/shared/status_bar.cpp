// The status bar; see status_bar.h.
#include "supervisor/shared/status_bar.h"

#include "supervisor/shared/background_callback.h"
#include "supervisor/shared/external.h"
#include "supervisor/shared/version.h"

// Draws the status bar as one terminal title sequence, muting the outputs that are switched off
// while it is written. Redraw requests set a dirty flag and queue one shared callback, which draws
// only if the flag is set and the bar is not suspended. Setters that change an output clear the
// old bar first, then redraw.
supervisor_status_bar_obj_t shared_module_supervisor_status_bar_obj;

static volatile bool suspended;
static volatile bool forced_dirty;
static background_callback_t redraw;

static void redraw_in_background(void *) {
    // A skipped run leaves forced_dirty set, so the callback queued by resume still finds the work
    // to do.
    if (!suspended && forced_dirty) {
        supervisor_status_bar_update();
    }
}

void supervisor_status_bar_init(void) {
    redraw.fun = redraw_in_background;
    redraw.data = nullptr;
    supervisor_status_bar_obj_t *bar = &shared_module_supervisor_status_bar_obj;
    bar->console = true;
    bar->display = true;
    bar->updated = false;
}

void supervisor_status_bar_update(void) {
    if (suspended) {
        supervisor_status_bar_request_update(true);
        return;
    }
    supervisor_status_bar_obj_t *bar = &shared_module_supervisor_status_bar_obj;
    // Cleared before the writes, so a forced request arriving during them stays pending for
    // another redraw.
    forced_dirty = false;
    bar->updated = true;
    bool mute_console = !(bar->console && serial_connected());
    // The previous disable state is saved and put back after the last write, so a console that was
    // already disabled stays so.
    bool console_was = mute_console ? serial_console_write_disable(true) : false;
    bool display_was = !bar->display ? serial_display_write_disable(true) : false;
    serial_write("\x1b]0;");
    serial_write("\xF0\x9F\x90\x8D"); // 🐍
    supervisor_execution_status();
    serial_write(" | ");
    serial_write(TARVIK_VERSION_TEXT);
    serial_write("\x1b\\");
    if (mute_console) {
        serial_console_write_disable(console_was);
    }
    if (!bar->display) {
        serial_display_write_disable(display_was);
    }
}

void supervisor_status_bar_request_update(bool force_dirty) {
    // With force_dirty false the callback draws only if an earlier request is still pending.
    if (force_dirty) {
        forced_dirty = true;
    }
    redraw.fun = redraw_in_background;
    background_callback_add_core(&redraw);
}

void supervisor_status_bar_suspend(void) { suspended = true; }

void supervisor_status_bar_resume(void) {
    // Must precede queueing, or the callback could run while still suspended and skip the redraw.
    suspended = false;
    redraw.fun = redraw_in_background;
    background_callback_add_core(&redraw);
}

void supervisor_status_bar_clear(void) {
    if (!suspended) {
        serial_write("\x1b]0;\x1b\\");
    }
}

bool shared_module_supervisor_status_bar_get_console(supervisor_status_bar_obj_t *self) {
    return self->console;
}

void shared_module_supervisor_status_bar_set_console(supervisor_status_bar_obj_t *self, bool on) {
    if (self->console == on) {
        return;
    }
    // Clears while the old setting still holds; once console is false, the update mutes the
    // console and could not erase the old title.
    if (self->updated) {
        supervisor_status_bar_clear();
    }
    self->console = on;
    supervisor_status_bar_update();
}

bool shared_module_supervisor_status_bar_get_display(supervisor_status_bar_obj_t *self) {
    return self->display;
}

void shared_module_supervisor_status_bar_set_display(supervisor_status_bar_obj_t *self, bool on) {
    if (self->display == on) {
        return;
    }
    if (self->updated) {
        supervisor_status_bar_clear_display();
    }
    self->display = on;
    supervisor_status_bar_update();
}
