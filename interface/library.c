// SPDX-License-Identifier: GPL-3.0-or-later
/* The shared library is the core linked whole; this unit only gives it a source. */
