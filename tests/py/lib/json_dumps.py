# json.dumps and json.dump. Expected output from CPython 3.11 except where
# marked (dict order differs, so dicts print one entry or are compared).
import json
from io import StringIO

print(json.dumps({1: [True, None], 'a': (5,)}) in ('{"1": [true, null], "a": [5]}', '{"a": [5], "1": [true, null]}'))
print(json.dumps([1, 2], separators=(',', ':')))
print(json.dumps({'k': [1, {'x': 2}]}, separators=(';', '=')))  # by hand: CPython does the same
print(json.dumps(1.5), json.dumps(-2), json.dumps(True), json.dumps(None), json.dumps([]), json.dumps({}))
print(json.dumps('plain'), json.dumps('q"b\\s/'), json.dumps('\n\r\t'))
print(json.dumps((1,)), json.dumps([[], [[]]]), json.dumps(2**70), json.dumps('\x01\x1f'))
# By hand: text is written as UTF-8 (CPython escapes it by default), and a
# float prints as its repr (CPython writes Infinity and NaN).
print(json.dumps('é€'), json.dumps([float('inf'), float('-inf'), float('nan')]))
s = StringIO()
json.dump([1, 'two', {'three': 3}], s)
print(s.getvalue())
s = StringIO()
json.dump({'a': 1}, s, separators=(',', ':'))
print(s.getvalue())


def check(f, *args, **kw):
    try:
        print(f(*args, **kw))
    except Exception as e:
        print(type(e).__name__)


check(json.dumps, b'bytes')
check(json.dumps, {1, 2})
check(json.dumps, [1, object()])
check(json.dumps, 1, 2)
check(json.dump, 1, StringIO(), 2)
check(json.dumps, [1], separators=(',',))
check(json.dumps, [1], separators=(',', 2))
