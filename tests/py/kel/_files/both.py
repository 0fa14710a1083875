# Imported from source although both.kel (compiled from this file) is beside it.
print("both from source")
