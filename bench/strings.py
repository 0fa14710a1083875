# String building: concatenation, join, formatting (%, format, f-strings),
# slicing and the common methods.
SCALE = 3


def main(scale):
    words = ["alpha", "beta", "gamma", "delta", "epsilon", "zeta", "eta", "theta"]
    total = 0
    for i in range(int(12000 * scale)):
        s = ""
        for w in words:
            s += w[:3]
        line = ",".join(words) + " %d %s %5.1f" % (i, s, i / 7)
        line2 = "{} {:>8} {:04x}".format(s, i, i)
        line3 = f"{s}-{i}-{i * 2:08d}"
        parts = line.split(",")
        total += len(line) + len(line2) + len(line3) + len(parts)
        total += line.upper().count("A") + line.replace("a", "xy").find("xy")
        total += int(str(i)[-2:]) + int("".join(reversed(str(i)))) % 97
    for _ in range(int(10 * scale)):
        text = "\n".join("row %d: %s" % (k, words[k % 8] * 3) for k in range(400))
        total += sum(len(r.strip()) for r in text.splitlines())
    print(total)


main(SCALE)
