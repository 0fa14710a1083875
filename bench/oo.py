# Object-oriented method dispatch: a class hierarchy with overridden
# methods, super() calls, properties, class attributes and special methods.
SCALE = 2


class Shape:
    sides = 0

    def __init__(self, name):
        self.name = name

    def area(self):
        return 0

    def describe(self):
        return self.area() + self.sides


class Rect(Shape):
    sides = 4

    def __init__(self, w, h):
        super().__init__("rect")
        self.w = w
        self.h = h

    def area(self):
        return self.w * self.h


class Square(Rect):
    def __init__(self, s):
        super().__init__(s, s)

    def describe(self):
        return super().describe() + 1


class Tri(Shape):
    sides = 3

    def __init__(self, b, h):
        Shape.__init__(self, "tri")
        self.b = b
        self.h = h

    def area(self):
        return self.b * self.h // 2


class Vec:
    def __init__(self, x, y):
        self.x = x
        self.y = y

    def __add__(self, o):
        return Vec(self.x + o.x, self.y + o.y)

    def __eq__(self, o):
        return self.x == o.x and self.y == o.y

    @property
    def norm1(self):
        return abs(self.x) + abs(self.y)


def main(scale):
    shapes = [Rect(3, 4), Square(5), Tri(6, 7), Shape("none")]
    total = 0
    for rnd in range(int(12 * scale)):
        for i in range(10000):
            s = shapes[i & 3]
            total += s.describe() + s.sides
        v = Vec(0, 0)
        step = Vec(1, -2)
        for i in range(8000):
            v = v + step
            total += v.norm1 & 7
            if v == step:
                total += 1
        for i in range(1500):
            total += Square(i & 15).area() + Tri(i & 7, 3).describe()
    print(total)


main(SCALE)
