import rainbowio
print(hex(rainbowio.colorwheel(42.5)))
