# Complex numbers: construction, printing, arithmetic, powers, attributes and
# errors.

def err(f):
    try:
        return f()
    except ZeroDivisionError:
        return "ZeroDivisionError"
    except ValueError:
        return "ValueError"
    except TypeError:
        return "TypeError"
    except AttributeError:
        return "AttributeError"

print(complex(1, 2), complex(0, 2), complex(), complex(1), complex(-1.5), complex(2, -3))
print(1j * 1j, 1j, -1j, 2 + 3j, 2 - 3j, (1 + 2j) * (3 - 4j), (1 + 2j) + (3 - 4j), (1 + 2j) - 1)
print(complex("1+2j"), complex("3j"), complex(" 2 "), complex("-1.5-2.5j"), complex("j"), complex("-j"))
print(complex(1 + 2j, 3), complex(1, 2j), complex(1 + 2j), complex(True, False), complex(real=1, imag=2))
print(complex(-0.0, 1), complex(0.0, -1), complex(1, -0.0), -complex(1, 2), +complex(1, 2))
print(err(lambda: complex("abc")), err(lambda: complex("1", 2)), err(lambda: complex(1, "2")))

# Division.
print((1 + 2j) / 2, (4 + 2j) / 2j, (1 + 1j) / (1 - 1j), 1 / 1j, 3 / (2 + 0j))
print(err(lambda: (1 + 2j) / 0), err(lambda: 1 / 0j), err(lambda: (1 + 2j) // 1), err(lambda: (1 + 2j) % 2))
# Parts near 1e30 would overflow single precision if squared.
print((1e30 + 1e30j) / (1e30 + 1e30j), (2e30 + 2e30j) / (1e30 + 1e30j), (1e30 - 1e30j) / (1e30 + 1e30j))

# Powers.
print(0j ** 0, 0j ** 2, (1 + 1j) ** 2, (1 + 1j) ** 3, (2 + 0j) ** 10, 1j ** 4, 1j ** -1, (1 + 1j) ** -2)
print(err(lambda: 0j ** -1), err(lambda: 0j ** 1j), err(lambda: 0j ** (1 + 1j)))
p = (1 + 1j) ** 0.5
print(p.real > 1.098, p.real < 1.099, p.imag > 0.455, p.imag < 0.456)
p = 2 ** 1j
print(p.real > 0.769, p.real < 0.770, p.imag > 0.638, p.imag < 0.639)

# Attributes, abs, equality with other numbers, hashes.
z = 3 + 4j
print(z.real, z.imag, z.conjugate(), abs(z), abs(-5j), bool(z), bool(0j), bool(-0j))
print(complex(2, 0) == 2, 2 == complex(2, 0), complex(2, 0) == 2.0, 1j == 1j, 1j != 1, complex(2, 1) == 2)
print(hash(complex(2, 0)) == hash(2), hash(complex(2.5, 0)) == hash(2.5), hash(1j) == hash(1j))
print(err(lambda: 1j < 2j), err(lambda: z.nothing))
print(1.5 + 1j, 1j + 1.5, 2 * 1j, 1j * 2, 2 ** 20 * 1j, 1j - 2 ** 20, 2 ** 20 + 1j)
