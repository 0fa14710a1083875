# exit: 1
# A KeyboardInterrupt that nobody catches prints its traceback and the run
# ends as an uncaught exception.
print("working")
raise KeyboardInterrupt
