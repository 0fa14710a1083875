// The status bar: a one-line summary of the board (🐍, what runs, the
// version) sent to the serial console as the terminal title (OSC 0) and
// shown on the display terminal. Redraws go through a background callback,
// so any context may ask for one; while suspended (the raw prompt, boot.py),
// requests are remembered and the bar is drawn on resume.
#pragma once

// supervisor.status_bar: the object header (the Python type, set by the
// binding), then whether the bar goes to the console and to the display,
// and whether it has been drawn.
typedef struct {
    const void *base_type;
    bool console;
    bool display;
    bool updated;
} supervisor_status_bar_obj_t;

extern supervisor_status_bar_obj_t shared_module_supervisor_status_bar_obj;

void supervisor_status_bar_init(void);
void supervisor_status_bar_update(void);
void supervisor_status_bar_request_update(bool force_dirty);
void supervisor_status_bar_suspend(void);
void supervisor_status_bar_resume(void);
// Clears the terminal title (unless suspended).
void supervisor_status_bar_clear(void);

bool shared_module_supervisor_status_bar_get_console(supervisor_status_bar_obj_t *self);
void shared_module_supervisor_status_bar_set_console(supervisor_status_bar_obj_t *self, bool on);
bool shared_module_supervisor_status_bar_get_display(supervisor_status_bar_obj_t *self);
void shared_module_supervisor_status_bar_set_display(supervisor_status_bar_obj_t *self, bool on);
