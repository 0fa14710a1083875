# exit: 1
# A syntax error in the file is reported like any exception.
print("never runs")
x = (1,
