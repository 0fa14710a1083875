# warnings: one action for the whole run. The default prints the category
# and the message every time; "error" raises, "ignore" is silent; other
# actions are refused (the console's format is this system's own, so the
# expected output is written by hand).
import warnings

warnings.warn("careful")
warnings.warn("careful")
warnings.warn("future", FutureWarning)


class MyWarning(Warning):
    pass


warnings.warn("mine", MyWarning)
warnings.simplefilter("error")
for category in (Warning, FutureWarning, MyWarning):
    try:
        warnings.warn("now an error", category)
    except Warning as e:
        print("raised", type(e).__name__, e.args)
warnings.simplefilter("ignore")
warnings.warn("silent")
warnings.simplefilter("always")
warnings.warn("loud again")
for bad in ((lambda: warnings.simplefilter("default")), (lambda: warnings.simplefilter("once"))):
    try:
        bad()
    except ValueError:
        print("ValueError")
for bad in ((lambda: warnings.warn("x", ValueError)), (lambda: warnings.warn("x", 5)),
            (lambda: warnings.warn(5))):
    try:
        bad()
    except TypeError:
        print("TypeError")
print(warnings.warn("returns"))
