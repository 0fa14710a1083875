# files: _files/circ_a.py _files/circ_b.py
# Two modules that import each other: the second sees the first as far as it
# has run.
import circ_a

print(circ_a.a_late, circ_a.circ_b.b_value, circ_a.circ_b.circ_a is circ_a)
