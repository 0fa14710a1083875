print("circ_a starts")
a_early = "a's early name"
import circ_b
print("circ_a sees", circ_b.b_value)
a_late = "a's late name"
