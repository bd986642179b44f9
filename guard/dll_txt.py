# Writes dll.txt: the UTF-8 source list in code page 936 with CR LF line ends.
import sys

text = open(sys.argv[1], encoding='utf-8').read()
open(sys.argv[2], 'wb').write(text.replace('\n', '\r\n').encode('gbk'))
