// Program entry: the guard's start, its report pipe and companion, and the
// message loop of its window thread.
#pragma once
