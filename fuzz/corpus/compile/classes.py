class A(object, metaclass=type):
    x: int = 1
    @staticmethod
    def s(): return super().__init__
    def __init__(self, *a, **k):
        self.v = {k: v for k, v in k.items() if v}
