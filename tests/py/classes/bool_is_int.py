# bool is a subclass of int.
print(isinstance(True, int), isinstance(False, int), issubclass(bool, int))
print(isinstance(1, bool), issubclass(int, bool))
print(True + 1, int(True), True * 3, -True)
