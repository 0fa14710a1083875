# Dict churn: inserting, updating, looking up and deleting integer and
# string keys; iteration over keys, values and items; dicts as records.
SCALE = 3


def main(scale):
    total = 0
    for rnd in range(int(120 * scale)):
        d = {}
        for i in range(1000):
            d[i * 7 % 1009] = i
        for i in range(0, 1000, 3):
            del d[i * 7 % 1009]
        for i in range(1000):
            total += d.get(i, -1)
        s = {}
        for i in range(300):
            key = "k%d" % (i % 150)
            s[key] = s.get(key, 0) + i
        total += sum(s.values()) + len(list(s.items()))
        for k in list(d):
            if k % 5 == 0:
                d.pop(k)
        total += len(d) + sum(k for k in d.keys() if k & 1)
        recs = [{"id": j, "name": "n%d" % j, "score": j * 3 % 17} for j in range(100)]
        total += sum(r["score"] for r in recs if r["id"] % 2)
    print(total)


main(SCALE)
