thing = "item in a namespace package"
