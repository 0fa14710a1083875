print("running pkg.sub, named", __name__)
greeting = "hello from sub"
