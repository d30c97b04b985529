# CMake generated Testfile for 
# Source directory: /work/main/lowio
# Build directory: /work/main/build/host/lowio
# 
# This file includes the relevant testing commands required for 
# testing this directory and lists subdirectories to be tested as well.
subdirs("tests")
