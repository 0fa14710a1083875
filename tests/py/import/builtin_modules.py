# files: _files/json.py _files/dynamic.py
# The built-in modules: every name of the table imports as a module and none
# of them enters sys.modules; usys is sys; with an empty search path the
# built-ins are used even where a file module is already loaded. These are
# this system's own rules, so the expected output is written by hand.
import sys

names = """builtins sys kel __main__ __future__ gc os storage supervisor board
microcontroller digitalio busio norvane_bus_device norvane_bus_device.i2c_device
norvane_bus_device.spi_device usb_cdc rotaryio sdcardio displayio busdisplay
fourwire i2cdisplaybus tilepalettemapper terminalio fontio lvfontio vectorio
bitmaptools epaperdisplay gifio jpegio bitmapfilter framebufferio sharpdisplay
_bleio msgpack aesio time random hashlib zlib struct math rainbowio traceback
warnings getpass array collections errno io json""".split()
print(len(names))
bad = []
for name in names:
    m = __import__(name)
    if type(m).__name__ != "module":
        bad.append(name)
print("not modules:", bad, "registered:", [n for n in sys.modules])
import norvane_bus_device.i2c_device

print(norvane_bus_device.i2c_device.__name__)
import usys

print(usys is sys)
import __main__

print(__main__.__dict__ is globals(), __main__.__name__)
import __future__

print(__future__.annotations)
import kel

print(kel.const(5))
import json
import dynamic

print(json.shadow, sorted(sys.modules))
saved = sys.path
sys.path = []
import json as forced

print(hasattr(forced, "shadow"))
try:
    import dynamic
except ImportError:
    print("file modules are not found without a search path")
sys.path = saved
import dynamic

print(dynamic.known)
print(sys.path)
print(sys, json)
