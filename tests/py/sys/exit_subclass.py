# exit: 1
# sys.exit(True) is status 1, and a subclass of SystemExit counts too.


class Done(SystemExit):
    pass


try:
    raise Done(True)
except KeyError:
    pass
