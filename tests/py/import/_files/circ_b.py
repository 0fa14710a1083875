print("circ_b starts")
import circ_a
print("circ_b sees", circ_a.a_early, hasattr(circ_a, "a_late"))
b_value = "b's value"
