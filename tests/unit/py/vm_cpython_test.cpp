// The interpreter end to end against CPython 3.11: each program is run with
// the test harness (vm_test_harness.h) and must print exactly what CPython
// prints for it, with Python equivalents of the test builtins. Covered:
// try/except/finally unwinding with return, break and continue, the with
// protocol, generators (send, throw, close, yield from), argument binding
// and its errors, closures, nonlocal and globals, exception chaining.
#include "tests/unit/py/vm_test_harness.h"

namespace {

// Each entry holds a test name, a program and its exact output. These programs leave try blocks in
// different ways and print from the finally blocks to show the order. In
// break_continue_through_finally, 1 and 3 print body and fin, while 2 continues and 4 breaks, yet
// both still print fin. In continue_in_finally_cancels_return the pending return of 1 is dropped
// by the continue, and at i = 2 nothing diverts the return, so the result is 2. In
// handler_stays_usable_in_loop the odd numbers add 1 three times and the even ones add 10 twice,
// which gives 23.
const Case kUnwinding[] = {
    {"try_except_else_finally",
     "def f(x):\n"
     "    try:\n"
     "        if x:\n"
     "            raise ValueError('bad')\n"
     "        print('body')\n"
     "    except ValueError as e:\n"
     "        print('except', e)\n"
     "    else:\n"
     "        print('else')\n"
     "    finally:\n"
     "        print('finally')\n"
     "f(0)\n"
     "f(1)\n",
     "body\n"
     "else\n"
     "finally\n"
     "except bad\n"
     "finally\n"},
    {"except_tuple_and_order",
     "for exc in [KeyError, IndexError, ZeroDivisionError]:\n"
     "    try:\n"
     "        raise exc()\n"
     "    except (KeyError, IndexError) as e:\n"
     "        print('lookup', tname(e))\n"
     "    except Exception as e:\n"
     "        print('other', tname(e))\n",
     "lookup KeyError\n"
     "lookup IndexError\n"
     "other ZeroDivisionError\n"},
    {"return_in_try_runs_finally",
     "def f():\n"
     "    try:\n"
     "        return 1\n"
     "    finally:\n"
     "        print('fin')\n"
     "print(f())\n",
     "fin\n"
     "1\n"},
    {"return_in_finally_replaces",
     "def f():\n"
     "    try:\n"
     "        return 1\n"
     "    finally:\n"
     "        return 2\n"
     "print(f())\n"
     "def g():\n"
     "    try:\n"
     "        raise ValueError\n"
     "    finally:\n"
     "        return 3\n"
     "print(g())\n",
     "2\n"
     "3\n"},
    {"nested_finally_return",
     "def f():\n"
     "    try:\n"
     "        try:\n"
     "            return 'a'\n"
     "        finally:\n"
     "            print('inner')\n"
     "    finally:\n"
     "        print('outer')\n"
     "print(f())\n",
     "inner\n"
     "outer\n"
     "a\n"},
    {"break_continue_through_finally",
     "for i in [1, 2, 3, 4]:\n"
     "    try:\n"
     "        if i == 2:\n"
     "            continue\n"
     "        if i == 4:\n"
     "            break\n"
     "        print('body', i)\n"
     "    finally:\n"
     "        print('fin', i)\n"
     "print('end')\n",
     "body 1\n"
     "fin 1\n"
     "fin 2\n"
     "body 3\n"
     "fin 3\n"
     "fin 4\n"
     "end\n"},
    {"break_in_finally_cancels_exception",
     "for i in [1, 2]:\n"
     "    try:\n"
     "        raise ValueError\n"
     "    finally:\n"
     "        print('fin', i)\n"
     "        break\n"
     "print('swallowed')\n",
     "fin 1\n"
     "swallowed\n"},
    {"continue_in_finally_cancels_return",
     "def f():\n"
     "    for i in [1, 2]:\n"
     "        try:\n"
     "            return i\n"
     "        finally:\n"
     "            print('fin', i)\n"
     "            if i == 1:\n"
     "                continue\n"
     "    return 'loop done'\n"
     "print(f())\n",
     "fin 1\n"
     "fin 2\n"
     "2\n"},
    {"return_in_for_inside_try_finally",
     "def f():\n"
     "    try:\n"
     "        for x in [5, 6]:\n"
     "            for y in [7]:\n"
     "                return x + y\n"
     "    finally:\n"
     "        print('fin')\n"
     "print(f())\n",
     "fin\n"
     "12\n"},
    {"return_from_except",
     "def f():\n"
     "    try:\n"
     "        raise KeyError\n"
     "    except KeyError:\n"
     "        return 'from except'\n"
     "    finally:\n"
     "        print('fin')\n"
     "print(f())\n",
     "fin\n"
     "from except\n"},
    {"break_from_except_in_loop",
     "def f():\n"
     "    for i in [1, 2, 3]:\n"
     "        try:\n"
     "            raise ValueError(i)\n"
     "        except ValueError as e:\n"
     "            if i == 2:\n"
     "                break\n"
     "            print('caught', e)\n"
     "    return i\n"
     "print(f())\n",
     "caught 1\n"
     "2\n"},
    {"exception_in_except_propagates",
     "def f():\n"
     "    try:\n"
     "        raise KeyError('k')\n"
     "    except KeyError:\n"
     "        raise ValueError('v')\n"
     "try:\n"
     "    f()\n"
     "except ValueError as e:\n"
     "    print(tname(e), tname(e.__context__))\n",
     "ValueError KeyError\n"},
    {"reraise_bare",
     "try:\n"
     "    try:\n"
     "        raise KeyError('k')\n"
     "    except KeyError:\n"
     "        print('handling')\n"
     "        raise\n"
     "except KeyError as e:\n"
     "    print('outer', tname(e))\n",
     "handling\n"
     "outer KeyError\n"},
    {"bare_raise_without_active",
     "try:\n"
     "    raise\n"
     "except RuntimeError as e:\n"
     "    print(tname(e))\n",
     "RuntimeError\n"},
    {"raise_non_exception",
     "try:\n"
     "    raise 5\n"
     "except TypeError as e:\n"
     "    print(tname(e))\n",
     "TypeError\n"},
    {"raise_class_instantiates",
     "try:\n"
     "    raise ValueError\n"
     "except ValueError as e:\n"
     "    print(tname(e), e.args)\n",
     "ValueError ()\n"},
    {"unmatched_except_reraises",
     "def f():\n"
     "    try:\n"
     "        raise KeyError\n"
     "    except ValueError:\n"
     "        print('no')\n"
     "try:\n"
     "    f()\n"
     "except KeyError:\n"
     "    print('outer caught')\n",
     "outer caught\n"},
    {"finally_runs_on_exception",
     "def f():\n"
     "    try:\n"
     "        1 // 0\n"
     "    finally:\n"
     "        print('fin')\n"
     "try:\n"
     "    f()\n"
     "except ZeroDivisionError:\n"
     "    print('caught')\n",
     "fin\n"
     "caught\n"},
    {"deep_nesting",
     "def f(n):\n"
     "    try:\n"
     "        if n == 0:\n"
     "            raise ValueError(n)\n"
     "        return f(n - 1)\n"
     "    finally:\n"
     "        print('fin', n)\n"
     "try:\n"
     "    f(3)\n"
     "except ValueError:\n"
     "    print('done')\n",
     "fin 0\n"
     "fin 1\n"
     "fin 2\n"
     "fin 3\n"
     "done\n"},
    {"unbound_local",
     "def f():\n"
     "    print(x)\n"
     "    x = 1\n"
     "try:\n"
     "    f()\n"
     "except NameError:\n"
     "    print('NameError')\n"
     "def g():\n"
     "    y = 1\n"
     "    del y\n"
     "    del y\n"
     "try:\n"
     "    g()\n"
     "except NameError:\n"
     "    print('NameError')\n"
     "def h():\n"
     "    def inner():\n"
     "        return z\n"
     "    r = inner()\n"
     "    z = 1\n"
     "try:\n"
     "    h()\n"
     "except NameError:\n"
     "    print('NameError')\n",
     "NameError\n"
     "NameError\n"
     "NameError\n"},
    {"handler_stays_usable_in_loop",
     "n = 0\n"
     "for i in [1, 2, 3, 4, 5]:\n"
     "    try:\n"
     "        if i % 2:\n"
     "            raise ValueError\n"
     "        n += 10\n"
     "    except ValueError:\n"
     "        n += 1\n"
     "print(n)\n",
     "23\n"},
    {"raise_in_finally_during_return",
     "def f():\n"
     "    try:\n"
     "        return 1\n"
     "    finally:\n"
     "        raise ValueError\n"
     "try:\n"
     "    f()\n"
     "except ValueError as e:\n"
     "    print(tname(e), e.__context__)\n",
     "ValueError None\n"},
    {"recursion_limit",
     "def r(n):\n"
     "    return r(n + 1)\n"
     "try:\n"
     "    r(0)\n"
     "except RuntimeError:\n"
     "    print('deep')\n"
     "print(r.__name__)\n",
     "deep\n"
     "r\n"},
    {"while_else_with_try",
     "i = 0\n"
     "while i < 3:\n"
     "    try:\n"
     "        i += 1\n"
     "        if i == 2:\n"
     "            continue\n"
     "    finally:\n"
     "        print('fin', i)\n"
     "else:\n"
     "    print('else')\n",
     "fin 1\n"
     "fin 2\n"
     "fin 3\n"
     "else\n"},
};
// gtest makes one test of each entry and needs the names from CaseName to be unique within the
// table. Some programs catch a base class on purpose: CPython raises RecursionError, a
// RuntimeError, in recursion_limit, and UnboundLocalError, a NameError, for the plain locals in
// unbound_local. deep_nesting raises in f(0), so the finally blocks print from fin 0 out to fin 3.
// return_in_for_inside_try_finally leaves two unfinished loops with 5 + 7 = 12, and that value
// must survive the print in the finally. A pending return is no exception, so
// raise_in_finally_during_return shows a context of None.
INSTANTIATE_TEST_SUITE_P(Unwinding, VmCases, ::testing::ValuesIn(kUnwinding), CaseName);

// The expected output shows how Ctx behaves: entering prints its name and gives that name to the
// as variable, and leaving prints the name with the exception's type, or None. A true second
// argument makes it swallow the exception. Leaving by return, break or continue counts as a normal
// exit, so those cases print None. In with_exit_sees_exception_type the inner manager b swallows
// the KeyError, so the outer manager a is told only of the later IndexError. In with_break_in_for
// the loop stops at 2 after exit 2 has run, and x keeps that value.
const Case kWith[] = {
    {"with_normal",
     "with Ctx('a') as v:\n"
     "    print('body', v)\n"
     "print('after')\n",
     "enter a\n"
     "body a\n"
     "exit a None\n"
     "after\n"},
    {"with_exception_not_swallowed",
     "try:\n"
     "    with Ctx('a'):\n"
     "        raise ValueError\n"
     "except ValueError:\n"
     "    print('propagated')\n",
     "enter a\n"
     "exit a ValueError\n"
     "propagated\n"},
    {"with_exception_swallowed",
     "with Ctx('a', True):\n"
     "    raise ValueError\n"
     "print('swallowed')\n",
     "enter a\n"
     "exit a ValueError\n"
     "swallowed\n"},
    {"with_return",
     "def f():\n"
     "    with Ctx('a'):\n"
     "        return 'ret'\n"
     "print(f())\n",
     "enter a\n"
     "exit a None\n"
     "ret\n"},
    {"with_break_in_for",
     "for x in [1, 2, 3]:\n"
     "    with Ctx(x):\n"
     "        if x == 2:\n"
     "            break\n"
     "print('after', x)\n",
     "enter 1\n"
     "exit 1 None\n"
     "enter 2\n"
     "exit 2 None\n"
     "after 2\n"},
    {"with_continue",
     "for x in [1, 2]:\n"
     "    with Ctx(x):\n"
     "        continue\n"
     "    print('no')\n"
     "print('end')\n",
     "enter 1\n"
     "exit 1 None\n"
     "enter 2\n"
     "exit 2 None\n"
     "end\n"},
    {"nested_with",
     "with Ctx('a'), Ctx('b'):\n"
     "    print('body')\n",
     "enter a\n"
     "enter b\n"
     "body\n"
     "exit b None\n"
     "exit a None\n"},
    {"with_inside_finally_return",
     "def f():\n"
     "    try:\n"
     "        with Ctx('a'):\n"
     "            return 1\n"
     "    finally:\n"
     "        print('fin')\n"
     "print(f())\n",
     "enter a\n"
     "exit a None\n"
     "fin\n"
     "1\n"},
    {"with_exit_sees_exception_type",
     "try:\n"
     "    with Ctx('a'):\n"
     "        with Ctx('b', True):\n"
     "            raise KeyError\n"
     "        raise IndexError\n"
     "except IndexError:\n"
     "    print('index')\n",
     "enter a\n"
     "enter b\n"
     "exit b KeyError\n"
     "exit a IndexError\n"
     "index\n"},
};
// ValuesIn takes the array's length from its type, so a new entry becomes a test without a count
// to update. The same suite is instantiated once for each table, so each needs its own prefix,
// here With. The order of lines carries the meaning: nested_with must leave b before a, and
// with_inside_finally_return must run exit a, then the finally, and only then hand 1 to the outer
// print. In with_continue the print of 'no' stands after the with block but inside the loop, so
// seeing it would mean that continue had only left the with block.
INSTANTIATE_TEST_SUITE_P(With, VmCases, ::testing::ValuesIn(kWith), CaseName);

// A generator's return value travels in StopIteration.value. In send, the first send must pass
// None because no yield is waiting yet; 5 then brings the total to 5, 7 brings it to 12, and the
// final None ends the loop so that 12 is returned. In throw_caught_inside, throw() itself returns
// the next yielded value, 'recovered', and the following next() goes round the loop to yield 1
// again. In yield_from_iterator_stopiteration, count(2) gives 0 and 1 and ends without a value, so
// r is None; that line comes first because list() drains the generator before the outer print
// runs.
const Case kGenerators[] = {
    {"simple_generator",
     "def gen(n):\n"
     "    for i in [1, 2, 3]:\n"
     "        if i > n:\n"
     "            return\n"
     "        yield i\n"
     "print([x for x in gen(2)])\n"
     "g = gen(5)\n"
     "print(next(g), next(g), next(g))\n"
     "try:\n"
     "    next(g)\n"
     "except StopIteration:\n"
     "    print('stop')\n",
     "[1, 2]\n"
     "1 2 3\n"
     "stop\n"},
    {"send",
     "def acc():\n"
     "    total = 0\n"
     "    while True:\n"
     "        x = yield total\n"
     "        if x is None:\n"
     "            break\n"
     "        total += x\n"
     "    return total\n"
     "g = acc()\n"
     "print(g.send(None))\n"
     "print(g.send(5))\n"
     "print(g.send(7))\n"
     "try:\n"
     "    g.send(None)\n"
     "except StopIteration as e:\n"
     "    print('returned', e.value)\n",
     "0\n"
     "5\n"
     "12\n"
     "returned 12\n"},
    {"send_non_none_to_new",
     "def g():\n"
     "    yield 1\n"
     "try:\n"
     "    g().send(1)\n"
     "except TypeError:\n"
     "    print('TypeError')\n",
     "TypeError\n"},
    {"throw_caught_inside",
     "def g():\n"
     "    while True:\n"
     "        try:\n"
     "            yield 1\n"
     "        except ValueError as e:\n"
     "            print('got', e)\n"
     "            yield 'recovered'\n"
     "it = g()\n"
     "print(next(it))\n"
     "print(it.throw(ValueError('x')))\n"
     "print(next(it))\n",
     "1\n"
     "got x\n"
     "recovered\n"
     "1\n"},
    {"throw_uncaught",
     "def g():\n"
     "    yield 1\n"
     "    print('never')\n"
     "it = g()\n"
     "next(it)\n"
     "try:\n"
     "    it.throw(KeyError)\n"
     "except KeyError:\n"
     "    print('propagated')\n"
     "print(list(it))\n",
     "propagated\n"
     "[]\n"},
    {"throw_type_and_value",
     "def g():\n"
     "    try:\n"
     "        yield\n"
     "    except ValueError as e:\n"
     "        print('caught', e)\n"
     "        yield 2\n"
     "it = g()\n"
     "next(it)\n"
     "print(it.throw(ValueError, ValueError('v')))\n",
     "caught v\n"
     "2\n"},
    {"close_runs_finally",
     "def g():\n"
     "    try:\n"
     "        yield 1\n"
     "        yield 2\n"
     "    finally:\n"
     "        print('cleanup')\n"
     "it = g()\n"
     "print(next(it))\n"
     "print(it.close())\n"
     "print(it.close())\n"
     "print(list(it))\n",
     "1\n"
     "cleanup\n"
     "None\n"
     "None\n"
     "[]\n"},
    {"close_unstarted_and_finished",
     "def g():\n"
     "    yield 1\n"
     "a = g()\n"
     "print(a.close())\n"
     "b = g()\n"
     "print(list(b), b.close())\n",
     "None\n"
     "[1] None\n"},
    {"close_ignored",
     "def g():\n"
     "    try:\n"
     "        yield 1\n"
     "    finally:\n"
     "        yield 2\n"
     "it = g()\n"
     "next(it)\n"
     "try:\n"
     "    it.close()\n"
     "except RuntimeError:\n"
     "    print('RuntimeError')\n",
     "RuntimeError\n"},
    {"close_catches_generatorexit",
     "def g():\n"
     "    try:\n"
     "        yield 1\n"
     "    except GeneratorExit:\n"
     "        print('exiting')\n"
     "        raise\n"
     "it = g()\n"
     "next(it)\n"
     "print(it.close())\n",
     "exiting\n"
     "None\n"},
    {"yield_from",
     "def inner():\n"
     "    x = yield 'i1'\n"
     "    print('inner got', x)\n"
     "    yield 'i2'\n"
     "    return 'inner-ret'\n"
     "def outer():\n"
     "    r = yield from inner()\n"
     "    print('r =', r)\n"
     "    yield 'o1'\n"
     "g = outer()\n"
     "print(next(g))\n"
     "print(g.send('hello'))\n"
     "print(next(g))\n"
     "print(list(g))\n",
     "i1\n"
     "inner got hello\n"
     "i2\n"
     "r = inner-ret\n"
     "o1\n"
     "[]\n"},
    {"yield_from_list",
     "def g():\n"
     "    yield from [1, 2]\n"
     "    yield from []\n"
     "    yield 3\n"
     "print(list(g()))\n",
     "[1, 2, 3]\n"},
    {"yield_from_iterator_stopiteration",
     "def g():\n"
     "    r = yield from count(2)\n"
     "    print('r', r)\n"
     "print(list(g()))\n",
     "r None\n"
     "[0, 1]\n"},
    {"yield_from_throw_forwarded",
     "def inner():\n"
     "    try:\n"
     "        yield 1\n"
     "    except ValueError:\n"
     "        print('inner caught')\n"
     "        yield 2\n"
     "def outer():\n"
     "    yield from inner()\n"
     "    yield 3\n"
     "g = outer()\n"
     "print(next(g))\n"
     "print(g.throw(ValueError))\n"
     "print(next(g))\n",
     "1\n"
     "inner caught\n"
     "2\n"
     "3\n"},
    {"yield_from_close_forwarded",
     "def inner():\n"
     "    try:\n"
     "        yield 1\n"
     "    finally:\n"
     "        print('inner closed')\n"
     "def outer():\n"
     "    try:\n"
     "        yield from inner()\n"
     "    finally:\n"
     "        print('outer closed')\n"
     "g = outer()\n"
     "next(g)\n"
     "g.close()\n",
     "inner closed\n"
     "outer closed\n"},
    {"yield_from_inner_swallows_generatorexit",
     "def inner():\n"
     "    try:\n"
     "        yield 1\n"
     "    except GeneratorExit:\n"
     "        print('inner swallows')\n"
     "def outer():\n"
     "    try:\n"
     "        yield from inner()\n"
     "        print('not reached')\n"
     "    except GeneratorExit:\n"
     "        print('outer sees GeneratorExit')\n"
     "        raise\n"
     "g = outer()\n"
     "next(g)\n"
     "g.close()\n"
     "print('closed')\n",
     "inner swallows\n"
     "outer sees GeneratorExit\n"
     "closed\n"},
    {"stopiteration_in_body_becomes_runtimeerror",
     "def g():\n"
     "    yield 1\n"
     "    raise StopIteration\n"
     "it = g()\n"
     "next(it)\n"
     "try:\n"
     "    next(it)\n"
     "except RuntimeError as e:\n"
     "    print('RuntimeError')\n",
     "RuntimeError\n"},
    {"next_from_inside_generator",
     "def g():\n"
     "    next(it)\n"
     "    yield 1\n"
     "it = g()\n"
     "try:\n"
     "    next(it)\n"
     "except ValueError:\n"
     "    print('ValueError')\n",
     "ValueError\n"},
    {"generator_with_args_and_state",
     "def g(a, b=10, *rest, k=100):\n"
     "    yield a\n"
     "    yield b\n"
     "    yield rest\n"
     "    yield k\n"
     "print(list(g(1)))\n"
     "print(list(g(1, 2, 3, 4, k=5)))\n",
     "[1, 10, (), 100]\n"
     "[1, 2, (3, 4), 5]\n"},
    {"generator_expression",
     "print(list(x * 2 for x in [1, 2, 3] if x != 2))\n",
     "[2, 6]\n"},
    {"generator_in_try_in_loop",
     "def g():\n"
     "    for i in [1, 2, 3]:\n"
     "        try:\n"
     "            yield i\n"
     "        finally:\n"
     "            print('fin', i)\n"
     "it = g()\n"
     "for x in it:\n"
     "    if x == 2:\n"
     "        break\n"
     "print('after break')\n"
     "it.close()\n"
     "print('closed')\n",
     "fin 1\n"
     "after break\n"
     "fin 2\n"
     "closed\n"},
    {"yield_inside_with",
     "def g():\n"
     "    with Ctx('g'):\n"
     "        yield 1\n"
     "        yield 2\n"
     "for x in g():\n"
     "    print(x)\n",
     "enter g\n"
     "1\n"
     "2\n"
     "exit g None\n"},
    {"coroutine_await",
     "async def inner():\n"
     "    return 3\n"
     "async def outer():\n"
     "    v = await inner()\n"
     "    return v + 1\n"
     "co = outer()\n"
     "try:\n"
     "    co.send(None)\n"
     "except StopIteration as e:\n"
     "    print(e.value)\n",
     "4\n"},
    {"generator_return_value_via_next",
     "def g():\n"
     "    yield 1\n"
     "    return 'r'\n"
     "it = g()\n"
     "next(it)\n"
     "try:\n"
     "    next(it)\n"
     "except StopIteration as e:\n"
     "    print(e.value)\n",
     "r\n"},
};
// Several of these cases hang on close(). A generator that yields while being closed makes it
// raise RuntimeError, as close_ignored shows. In yield_from_inner_swallows_generatorexit the inner
// generator ends quietly, yet GeneratorExit is still raised in the outer one, so 'not reached' is
// not printed. In generator_in_try_in_loop the break leaves the generator suspended at 2, and
// because the name it still refers to it, fin 2 appears only at the explicit close(), after 'after
// break'. coroutine_await needs no event loop: a single send(None) runs both coroutines to the end
// and StopIteration carries 3 + 1 = 4.
INSTANTIATE_TEST_SUITE_P(Generators, VmCases, ::testing::ValuesIn(kGenerators), CaseName);

// The failing calls print a fixed word from the handler instead of the exception's message, so the
// wording of messages is not compared with CPython. In all_kinds, f(1, 5, 6, 7, c=3, e=8) fills a
// and b with 1 and 5, collects (6, 7) in args, takes c from the call and d = 4 from its default,
// and leaves {'e': 8} in kw. In lambda_and_defaults_evaluated_once both calls of mk() append to
// the one default list before print runs, so [1, 1] shows twice. In calls_through_names the sums
// are 1+2+3+4 = 10, 1+2+3+0 = 6 and 2+1+0+4 = 7.
const Case kArguments[] = {
    {"defaults",
     "def f(a, b=2):\n"
     "    return (a, b)\n"
     "print(f(1), f(1, 3), f(b=5, a=4))\n"
     "for args in [(), (1, 2, 3)]:\n"
     "    try:\n"
     "        f(*args)\n"
     "    except TypeError:\n"
     "        print('TypeError', len(args))\n",
     "(1, 2) (1, 3) (4, 5)\n"
     "TypeError 0\n"
     "TypeError 3\n"},
    {"keyword_only",
     "def f(a, *, k):\n"
     "    return (a, k)\n"
     "print(f(1, k=2))\n"
     "try:\n"
     "    f(1)\n"
     "except TypeError:\n"
     "    print('missing kwonly')\n"
     "try:\n"
     "    f(1, 2)\n"
     "except TypeError:\n"
     "    print('too many')\n"
     "def g(a, *, k=5, j):\n"
     "    return (a, k, j)\n"
     "print(g(1, j=2), g(1, j=3, k=4))\n"
     "try:\n"
     "    g(1)\n"
     "except TypeError:\n"
     "    print('missing j')\n",
     "(1, 2)\n"
     "missing kwonly\n"
     "too many\n"
     "(1, 5, 2) (1, 4, 3)\n"
     "missing j\n"},
    {"keyword_errors",
     "def f(a, b=1):\n"
     "    return (a, b)\n"
     "try:\n"
     "    f(1, a=1)\n"
     "except TypeError:\n"
     "    print('multiple values')\n"
     "try:\n"
     "    f(1, z=3)\n"
     "except TypeError:\n"
     "    print('unexpected')\n"
     "try:\n"
     "    f(b=3)\n"
     "except TypeError:\n"
     "    print('missing a')\n",
     "multiple values\n"
     "unexpected\n"
     "missing a\n"},
    {"star_args",
     "def f(*args):\n"
     "    return args\n"
     "print(f(), f(1), f(1, 2))\n"
     "def g(a, *args):\n"
     "    return (a, args)\n"
     "print(g(1), g(1, 2, 3))\n"
     "print(g(*[1, 2]), g(0, *(3, 4)))\n",
     "() (1,) (1, 2)\n"
     "(1, ()) (1, (2, 3))\n"
     "(1, (2,)) (0, (3, 4))\n"},
    {"double_star",
     "def f(a, **kw):\n"
     "    return (a, kw)\n"
     "print(f(1))\n"
     "print(f(1, z=3))\n"
     "print(f(a=2, y=4))\n"
     "try:\n"
     "    f(1, **{'a': 2})\n"
     "except TypeError:\n"
     "    print('multiple a')\n"
     "def g(**kw):\n"
     "    return kw\n"
     "print(g(**{'x': 1}))\n",
     "(1, {})\n"
     "(1, {'z': 3})\n"
     "(2, {'y': 4})\n"
     "multiple a\n"
     "{'x': 1}\n"},
    {"all_kinds",
     "def f(a, b=2, *args, c, d=4, **kw):\n"
     "    return (a, b, args, c, d, kw)\n"
     "print(f(1, c=3))\n"
     "print(f(1, 5, 6, 7, c=3, e=8))\n"
     "print(f(*[1, 2, 3], **{'c': 9, 'd': 10}))\n",
     "(1, 2, (), 3, 4, {})\n"
     "(1, 5, (6, 7), 3, 4, {'e': 8})\n"
     "(1, 2, (3,), 9, 10, {})\n"},
    {"lambda_and_defaults_evaluated_once",
     "def mk(x=[]):\n"
     "    append(x, 1)\n"
     "    return x\n"
     "print(mk(), mk())\n"
     "sq = lambda v, p=2: v ** p\n"
     "print(sq(3), sq(2, 3))\n",
     "[1, 1] [1, 1]\n"
     "9 8\n"},
    {"native_methods_and_bound_methods",
     "c = Ctx('m')\n"
     "print(c.__enter__())\n"
     "m = c.__enter__\n"
     "print(m())\n"
     "print(m == c.__enter__, m == Ctx('n').__enter__)\n"
     "print(c.__exit__(None, None, None))\n",
     "enter m\n"
     "m\n"
     "enter m\n"
     "m\n"
     "True False\n"
     "exit m None\n"
     "False\n"},
    {"recursion",
     "def fib(n):\n"
     "    if n < 2:\n"
     "        return n\n"
     "    return fib(n - 1) + fib(n - 2)\n"
     "print(fib(15))\n",
     "610\n"},
    {"star_empty_is_shared_empty_tuple",
     "def f(*a):\n"
     "    return a\n"
     "empty = ()\n"
     "print(f() is empty)\n",
     "True\n"},
    {"native_call_errors",
     "for call in [lambda: tname(), lambda: tname(1, 2), lambda: tname(x=1), lambda: Ctx()]:\n"
     "    try:\n"
     "        call()\n"
     "    except TypeError:\n"
     "        print('TypeError')\n",
     "TypeError\n"
     "TypeError\n"
     "TypeError\n"
     "TypeError\n"},
    {"calls_through_names",
     "def f(a, b, c=3, *, d=4):\n"
     "    return a + b + c + d\n"
     "g = f\n"
     "print(g(1, 2), g(1, 2, d=0), g(c=0, b=1, a=2))\n",
     "10 6 7\n"},
};
// In keyword_only, g has a required j after the defaulted k, which Python allows for keyword-only
// parameters, so defaults there have to be matched by name and not by position from the end. In
// native_methods_and_bound_methods, each lookup of c.__enter__ may make a new object, so equality
// has to compare the function and the instance: the same c gives True and another Ctx gives False.
// native_call_errors wraps its calls in lambdas so that each one fails inside the try and not
// while the list is built. star_empty_is_shared_empty_tuple tests identity, since CPython has a
// single empty tuple.
INSTANTIATE_TEST_SUITE_P(Arguments, VmCases, ::testing::ValuesIn(kArguments), CaseName);

// Captured variables are shared cells, not copies made when the inner function is created. In
// closure_over_argument_cell, a becomes 3 after g exists, so the result is 3 * 3 = 9, where a copy
// would give 6. In nonlocal, c counts to 3, c2 starts at 1 with its own cell, and c then goes on
// to 4. In closure_in_generator, x is 10 for the first value, 1 + 10 = 11, and 110 after the
// generator resumes, so the second is 2 + 110 = 112. In late_binding the lambdas read i after the
// loop and give 3, while the default j=j fixes each value early.
const Case kClosures[] = {
    {"closure_reads",
     "def outer(x):\n"
     "    def inner(y):\n"
     "        return x + y\n"
     "    return inner\n"
     "add5 = outer(5)\n"
     "print(add5(1), add5(2))\n",
     "6 7\n"},
    {"nonlocal",
     "def counter():\n"
     "    n = 0\n"
     "    def inc():\n"
     "        nonlocal n\n"
     "        n += 1\n"
     "        return n\n"
     "    return inc\n"
     "c = counter()\n"
     "print(c(), c(), c())\n"
     "c2 = counter()\n"
     "print(c2(), c())\n",
     "1 2 3\n"
     "1 4\n"},
    {"closure_over_argument_cell",
     "def f(a, b):\n"
     "    def g():\n"
     "        return a * b\n"
     "    a = a + 1\n"
     "    return g\n"
     "print(f(2, 3)())\n",
     "9\n"},
    {"closure_many_args",
     "def f(a, b, c):\n"
     "    def g(d, e, f2, h):\n"
     "        return a + b + c + d + e + f2 + h\n"
     "    return g\n"
     "print(f(1, 2, 3)(4, 5, 6, 7))\n",
     "28\n"},
    {"nested_closures",
     "def a():\n"
     "    x = 1\n"
     "    def b():\n"
     "        y = 2\n"
     "        def c():\n"
     "            return x + y\n"
     "        return c\n"
     "    return b\n"
     "print(a()()())\n",
     "3\n"},
    {"global_statement",
     "g = 1\n"
     "def f():\n"
     "    global g\n"
     "    g = 2\n"
     "f()\n"
     "print(g)\n",
     "2\n"},
    {"late_binding",
     "fs = []\n"
     "for i in [1, 2, 3]:\n"
     "    append(fs, lambda: i)\n"
     "print([f() for f in fs])\n"
     "def mk():\n"
     "    r = []\n"
     "    for j in [1, 2]:\n"
     "        def h(j=j):\n"
     "            return j\n"
     "        append(r, h)\n"
     "    return r\n"
     "print([f() for f in mk()])\n",
     "[3, 3, 3]\n"
     "[1, 2]\n"},
    {"closure_in_generator",
     "def g():\n"
     "    x = 10\n"
     "    def add(v):\n"
     "        return v + x\n"
     "    for i in [1, 2]:\n"
     "        yield add(i)\n"
     "        x += 100\n"
     "print(list(g()))\n",
     "[11, 112]\n"},
    {"globals_rebound_deleted_and_grown",
     "def f():\n"
     "    return g()\n"
     "def g():\n"
     "    return 1\n"
     "print(f())\n"
     "def g():\n"
     "    return 2\n"
     "print(f())\n"
     "del g\n"
     "try:\n"
     "    f()\n"
     "except NameError:\n"
     "    print('gone')\n"
     "g = lambda: 3\n"
     "print(f())\n"
     "v0 = 0\n"
     "v1 = 1\n"
     "v2 = 2\n"
     "v3 = 3\n"
     "v4 = 4\n"
     "v5 = 5\n"
     "v6 = 6\n"
     "v7 = 7\n"
     "v8 = 8\n"
     "v9 = 9\n"
     "v10 = 10\n"
     "v11 = 11\n"
     "v12 = 12\n"
     "v13 = 13\n"
     "v14 = 14\n"
     "v15 = 15\n"
     "v16 = 16\n"
     "v17 = 17\n"
     "v18 = 18\n"
     "v19 = 19\n"
     "v20 = 20\n"
     "v21 = 21\n"
     "v22 = 22\n"
     "v23 = 23\n"
     "v24 = 24\n"
     "v25 = 25\n"
     "v26 = 26\n"
     "v27 = 27\n"
     "v28 = 28\n"
     "v29 = 29\n"
     "v30 = 30\n"
     "v31 = 31\n"
     "v32 = 32\n"
     "v33 = 33\n"
     "v34 = 34\n"
     "v35 = 35\n"
     "v36 = 36\n"
     "v37 = 37\n"
     "v38 = 38\n"
     "v39 = 39\n"
     "v40 = 40\n"
     "v41 = 41\n"
     "v42 = 42\n"
     "v43 = 43\n"
     "v44 = 44\n"
     "v45 = 45\n"
     "v46 = 46\n"
     "v47 = 47\n"
     "v48 = 48\n"
     "v49 = 49\n"
     "v50 = 50\n"
     "v51 = 51\n"
     "v52 = 52\n"
     "v53 = 53\n"
     "v54 = 54\n"
     "v55 = 55\n"
     "v56 = 56\n"
     "v57 = 57\n"
     "v58 = 58\n"
     "v59 = 59\n"
     "g = lambda: 4\n"
     "print(f(), v59)\n",
     "1\n"
     "2\n"
     "gone\n"
     "3\n"
     "4 59\n"},
};
// globals_rebound_deleted_and_grown guards against stale global lookups. f() finds g by name at
// each call, so it must follow the second def, raise NameError after the del and then see the new
// lambda. The names v0 to v59 put sixty more entries into the module's globals, enough to make the
// table grow, before g is bound again; a position remembered from an earlier call would then be
// wrong. The output ends with 4 from the last g and 59 from v59. In nested_closures, b makes no
// use of x itself but has to pass its cell on to c, which adds 1 + 2.
INSTANTIATE_TEST_SUITE_P(Closures, VmCases, ::testing::ValuesIn(kClosures), CaseName);

// An exception raised while another is being handled gets that other one as its __context__,
// whether it comes from a raise statement, from an operation such as 1 // 0, or from a function
// called in the handler. In context_kept_from_callee_handler the IndexError is raised while f()
// handles its own TypeError, so TypeError is its context, and passing through the caller's
// KeyError handler must not replace it. In context_implicit_raise_in_finally the KeyError is still
// on its way out when the finally block divides by zero, so it counts as well. Plain chaining
// leaves __cause__ None and __suppress_context__ False.
const Case kChaining[] = {
    {"context_explicit_raise",
     "try:\n"
     "    try:\n"
     "        raise KeyError('k')\n"
     "    except KeyError:\n"
     "        raise ValueError('v')\n"
     "except ValueError as e:\n"
     "    print(tname(e.__context__), e.__cause__, e.__suppress_context__)\n",
     "KeyError None False\n"},
    {"context_implicit_raise",
     "try:\n"
     "    try:\n"
     "        raise KeyError('k')\n"
     "    except KeyError:\n"
     "        1 // 0\n"
     "except ZeroDivisionError as e:\n"
     "    print(tname(e.__context__))\n",
     "KeyError\n"},
    {"context_implicit_raise_leaving_function",
     "def f():\n"
     "    try:\n"
     "        raise KeyError('k')\n"
     "    except KeyError:\n"
     "        1 // 0\n"
     "try:\n"
     "    f()\n"
     "except ZeroDivisionError as e:\n"
     "    print(tname(e.__context__))\n",
     "KeyError\n"},
    {"context_implicit_raise_in_finally",
     "try:\n"
     "    try:\n"
     "        raise KeyError('k')\n"
     "    finally:\n"
     "        1 // 0\n"
     "except ZeroDivisionError as e:\n"
     "    print(tname(e.__context__))\n",
     "KeyError\n"},
    {"context_from_callee_raise",
     "def f():\n"
     "    raise IndexError\n"
     "try:\n"
     "    try:\n"
     "        raise KeyError\n"
     "    except KeyError:\n"
     "        f()\n"
     "except IndexError as e:\n"
     "    print(tname(e.__context__))\n",
     "KeyError\n"},
    {"context_kept_from_callee_handler",
     "def f():\n"
     "    try:\n"
     "        raise TypeError\n"
     "    except TypeError:\n"
     "        raise IndexError\n"
     "try:\n"
     "    try:\n"
     "        raise KeyError\n"
     "    except KeyError:\n"
     "        f()\n"
     "except IndexError as e:\n"
     "    print(tname(e.__context__))\n",
     "TypeError\n"},
    {"nested_handler_context",
     "try:\n"
     "    raise KeyError\n"
     "except KeyError:\n"
     "    try:\n"
     "        1 // 0\n"
     "    except ZeroDivisionError as e:\n"
     "        print(tname(e.__context__))\n",
     "KeyError\n"},
    {"no_context_outside_handler",
     "try:\n"
     "    raise KeyError\n"
     "except KeyError:\n"
     "    pass\n"
     "try:\n"
     "    raise ValueError\n"
     "except ValueError as e:\n"
     "    print(e.__context__)\n",
     "None\n"},
    {"raise_from",
     "try:\n"
     "    try:\n"
     "        raise KeyError\n"
     "    except KeyError as k:\n"
     "        raise ValueError from k\n"
     "except ValueError as e:\n"
     "    print(tname(e.__cause__), tname(e.__context__), e.__suppress_context__)\n"
     "try:\n"
     "    raise ValueError from None\n"
     "except ValueError as e:\n"
     "    print(e.__cause__, e.__suppress_context__)\n"
     "try:\n"
     "    raise ValueError from IndexError\n"
     "except ValueError as e:\n"
     "    print(tname(e.__cause__))\n",
     "KeyError KeyError True\n"
     "None True\n"
     "IndexError\n"},
    {"reraise_keeps_itself",
     "try:\n"
     "    try:\n"
     "        raise KeyError\n"
     "    except KeyError as e:\n"
     "        raise e\n"
     "except KeyError as e:\n"
     "    print(e.__context__)\n",
     "None\n"},
    {"generator_stopiteration_cause",
     "def g():\n"
     "    raise StopIteration\n"
     "    yield\n"
     "try:\n"
     "    next(g())\n"
     "except RuntimeError as e:\n"
     "    print(tname(e.__cause__))\n",
     "StopIteration\n"},
    {"context_in_with_exit",
     "try:\n"
     "    with Ctx('a'):\n"
     "        raise KeyError\n"
     "except KeyError as e:\n"
     "    print(e.__context__)\n",
     "enter a\n"
     "exit a KeyError\n"
     "None\n"},
};
// In raise_from, naming a cause does not remove the context: the first part shows KeyError in both
// places and sets __suppress_context__. Raising from None leaves the cause empty but still sets
// the flag, and raising from a class makes an instance of it. reraise_keeps_itself checks that an
// exception raised again in its own handler does not become its own context, which would make the
// chain a loop. In generator_stopiteration_cause the yield after the raise is not reached, but its
// presence makes g a generator, so the StopIteration arises in next() and is turned into a
// RuntimeError.
INSTANTIATE_TEST_SUITE_P(Chaining, VmCases, ::testing::ValuesIn(kChaining), CaseName);

// These repeat earlier themes with classes written in Python, so the special methods are
// themselves interpreted functions. In with_python_manager, b returns the integer 1 from __exit__,
// so the result has to be tested for truth and not compared with True. Boom inherits __enter__,
// which prints enter c, and its own __exit__ raises a TypeError that replaces the KeyError and
// keeps it as context. In methods_and_binding, self.k is 10, so the calls give 10+1+1+2 = 14,
// 10+1+2+2 = 15, 10+1+1+5 = 17 and, through the class with an explicit instance, 10+0+0+0 = 10.
const Case kClasses[] = {
    {"with_python_manager",
     "class CM:\n"
     "    def __init__(self, name, swallow=False):\n"
     "        self.name = name\n"
     "        self.swallow = swallow\n"
     "    def __enter__(self):\n"
     "        print('enter', self.name)\n"
     "        return self\n"
     "    def __exit__(self, t, v, tb):\n"
     "        print('exit', self.name, t is None, v is None)\n"
     "        return self.swallow\n"
     "with CM('a') as m:\n"
     "    print('body', m.name)\n"
     "with CM('b', 1):\n"
     "    raise KeyError\n"
     "class Boom(CM):\n"
     "    def __exit__(self, t, v, tb):\n"
     "        raise TypeError('exit')\n"
     "try:\n"
     "    with Boom('c'):\n"
     "        raise KeyError\n"
     "except TypeError as e:\n"
     "    print(tname(e), tname(e.__context__))\n",
     "enter a\n"
     "body a\n"
     "exit a True True\n"
     "enter b\n"
     "exit b False False\n"
     "enter c\n"
     "TypeError KeyError\n"},
    {"user_iterator",
     "class It:\n"
     "    def __init__(self, n):\n"
     "        self.n = n\n"
     "    def __iter__(self):\n"
     "        return self\n"
     "    def __next__(self):\n"
     "        if self.n == 0:\n"
     "            raise StopIteration\n"
     "        self.n -= 1\n"
     "        return self.n\n"
     "for x in It(3):\n"
     "    print(x)\n"
     "print(list(It(2)))\n"
     "def g():\n"
     "    r = yield from It(2)\n"
     "    print('delegate returned', r)\n"
     "print(list(g()))\n",
     "2\n"
     "1\n"
     "0\n"
     "[1, 0]\n"
     "delegate returned None\n"
     "[1, 0]\n"},
    {"methods_and_binding",
     "class A:\n"
     "    k = 10\n"
     "    def m(self, a, b=1, *, c=2):\n"
     "        return self.k + a + b + c\n"
     "    def gen(self, n):\n"
     "        for i in [1, 2, 3]:\n"
     "            if i > n:\n"
     "                return\n"
     "            yield i * self.k\n"
     "    @staticmethod\n"
     "    def s(x):\n"
     "        return x * 2\n"
     "    @classmethod\n"
     "    def c(cls, x):\n"
     "        return cls.k + x\n"
     "a = A()\n"
     "print(a.m(1), a.m(1, 2), a.m(1, c=5), A.m(a, 0, 0, c=0))\n"
     "print(list(a.gen(2)), A.s(3), a.s(4), A.c(1), a.c(2))\n"
     "bm = a.m\n"
     "print(bm(0), bm == a.m, bm == A().m)\n"
     "try:\n"
     "    a.m()\n"
     "except TypeError:\n"
     "    print('TypeError')\n"
     "try:\n"
     "    a.m(1, 2, 3)\n"
     "except TypeError:\n"
     "    print('TypeError')\n",
     "14 15 17 10\n"
     "[10, 20] 6 8 11 12\n"
     "13 True False\n"
     "TypeError\n"
     "TypeError\n"},
    {"super_calls",
     "class Base:\n"
     "    def hello(self, x):\n"
     "        return ['base', x]\n"
     "class Mid(Base):\n"
     "    def hello(self, x):\n"
     "        return ['mid'] + super().hello(x + 1)\n"
     "class Top(Mid):\n"
     "    def hello(self, x):\n"
     "        return ['top'] + super().hello(x + 1)\n"
     "print(Top().hello(1))\n",
     "['top', 'mid', 'base', 3]\n"},
    {"user_exception_chaining",
     "class MyError(ValueError):\n"
     "    pass\n"
     "try:\n"
     "    try:\n"
     "        raise KeyError\n"
     "    except KeyError:\n"
     "        raise MyError('m')\n"
     "except ValueError as e:\n"
     "    print(tname(e), e.args, tname(e.__context__), isinstance(e, MyError))\n"
     "try:\n"
     "    raise MyError from IndexError()\n"
     "except MyError as e:\n"
     "    print(tname(e.__cause__), e.__suppress_context__)\n",
     "MyError ('m',) KeyError True\n"
     "IndexError True\n"},
    {"generator_method_close_and_throw",
     "class Worker:\n"
     "    def __init__(self):\n"
     "        self.log = []\n"
     "    def run(self):\n"
     "        try:\n"
     "            while True:\n"
     "                x = yield\n"
     "                append(self.log, x)\n"
     "        except GeneratorExit:\n"
     "            append(self.log, 'closed')\n"
     "w = Worker()\n"
     "g = w.run()\n"
     "next(g)\n"
     "g.send(1)\n"
     "g.send(2)\n"
     "g.close()\n"
     "print(w.log)\n",
     "[1, 2, 'closed']\n"},
};
// In super_calls each level adds 1, so Top gets 1, Mid 2 and Base 3. super() has to start from the
// class in which the method was defined: starting from the type of self, which is Top throughout,
// Mid would call itself without end. In generator_method_close_and_throw the generator catches
// GeneratorExit and simply finishes, which close() accepts, so 'closed' ends the log. In
// user_iterator the bare StopIteration has no value, so yield from gives None, and that line is
// printed before the list because list() must finish first. user_exception_chaining catches
// MyError through its base ValueError, yet the type stays MyError.
INSTANTIATE_TEST_SUITE_P(Classes, VmCases, ::testing::ValuesIn(kClasses), CaseName);


} // namespace
