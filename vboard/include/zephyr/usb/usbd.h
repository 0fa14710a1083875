// The RTOS USB device stack (device_next) as the firmware sees it: one
// device context built from descriptors, a configuration and the classes
// registered into it, and messages from the controller (VBUS) delivered to
// a callback on the USB stack's thread.
//
// On the virtual board the computer on the other end of the cable is a
// host model (vboard/host/usb_model.cpp): tests, the control socket and the
// NBD endpoint act as the computer. Its requests reach the registered
// classes on the USB thread while the device is enabled.
#pragma once

#include <cstddef>
#include <cstdint>

#include <zephyr/device.h>

enum usbd_speed { USBD_SPEED_FS = 1, USBD_SPEED_HS = 2 };

enum usbd_str_desc_utype {
    USBD_DUT_STRING_LANG,
    USBD_DUT_STRING_MANUFACTURER,
    USBD_DUT_STRING_PRODUCT,
    USBD_DUT_STRING_SERIAL_NUMBER,
    USBD_DUT_STRING_INTERFACE,
};

struct usbd_desc_node {
    struct usbd_desc_node *z_next;
    enum usbd_str_desc_utype utype;
    const char *text;     // string descriptors; "0x0409" style for the language
    uint16_t lang;        // the language descriptor's id
};

#define USBD_DESC_LANG_DEFINE(name) static struct usbd_desc_node name = {nullptr, USBD_DUT_STRING_LANG, nullptr, 0x0409}
#define USBD_DESC_MANUFACTURER_DEFINE(name, str)                                                    \
    static struct usbd_desc_node name = {nullptr, USBD_DUT_STRING_MANUFACTURER, str, 0}
#define USBD_DESC_PRODUCT_DEFINE(name, str)                                                         \
    static struct usbd_desc_node name = {nullptr, USBD_DUT_STRING_PRODUCT, str, 0}

#define USB_SCD_SELF_POWERED 0x40
#define USB_SCD_REMOTE_WAKEUP 0x20

struct usbd_config_node {
    uint8_t attributes; // bmAttributes low bits (0x80 is always set on the wire)
    uint8_t max_power;  // in 2 mA units
    struct usbd_desc_node *desc;
    bool z_added;
};

#define USBD_CONFIGURATION_DEFINE(name, attrib, power, desc_nd)                                     \
    static struct usbd_config_node name = {(uint8_t)(attrib), (uint8_t)(power), desc_nd, false}

enum usbd_msg_type {
    USBD_MSG_VBUS_READY,
    USBD_MSG_VBUS_REMOVED,
    USBD_MSG_RESUME,
    USBD_MSG_SUSPEND,
    USBD_MSG_RESET,
    USBD_MSG_CONFIGURATION,
};

struct usbd_context;

struct usbd_msg {
    enum usbd_msg_type type;
    int status;
};

typedef void (*usbd_msg_cb_t)(struct usbd_context *const ctx, const struct usbd_msg *const msg);

#define USBD_MAX_CLASSES 4
#define USBD_MAX_STRINGS 8

struct usbd_context {
    const char *name;
    uint16_t vid, pid;
    uint16_t bcd_device;
    uint8_t dev_class, dev_subclass, dev_protocol;
    bool self_powered;
    bool initialized;
    bool enabled;
    struct usbd_desc_node *strings[USBD_MAX_STRINGS];
    size_t n_strings;
    struct usbd_config_node *config;
    const char *classes[USBD_MAX_CLASSES];
    size_t n_classes;
    usbd_msg_cb_t msg_cb;
};

#define USBD_DEVICE_DEFINE(name, udc_dev, vid, pid)                                                 \
    static struct usbd_context name = {#name, (uint16_t)(vid), (uint16_t)(pid), 0x0403, 0, 0, 0,     \
                                       false, false, false, {}, 0, nullptr, {}, 0, nullptr}

// 0 or a negative error (-EALREADY after usbd_init, -ENOMEM when full).
int usbd_add_descriptor(struct usbd_context *uds_ctx, struct usbd_desc_node *dn);
int usbd_add_configuration(struct usbd_context *uds_ctx, enum usbd_speed speed, struct usbd_config_node *cd);
// Adds the class instance of that name ("cdc_acm_0", "cdc_acm_1", "msc_0")
// to configuration cfg; -ENODEV for an unknown class.
int usbd_register_class(struct usbd_context *uds_ctx, const char *name, enum usbd_speed speed, uint8_t cfg);
int usbd_device_set_code_triple(struct usbd_context *uds_ctx, enum usbd_speed speed, uint8_t base_class,
                                uint8_t subclass, uint8_t protocol);
int usbd_self_powered(struct usbd_context *uds_ctx, bool status);
int usbd_msg_register_cb(struct usbd_context *uds_ctx, usbd_msg_cb_t cb);
int usbd_init(struct usbd_context *uds_ctx);
bool usbd_can_detect_vbus(struct usbd_context *uds_ctx);
int usbd_enable(struct usbd_context *uds_ctx);
int usbd_disable(struct usbd_context *uds_ctx);
