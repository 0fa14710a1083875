print("running bad_mod")
half_done = True
raise ValueError("bad_mod fails while loading")
