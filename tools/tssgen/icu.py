"""The system ICU reached through ctypes: code-set converters and character properties."""
import ctypes
import glob
import os
import re


class Icu:
    """Loads libicuuc.so.NN and binds the few entry points the generator needs."""

    def __init__(self):
        candidates = sorted(glob.glob('/usr/lib/*/libicuuc.so.[0-9]*') +
                            glob.glob('/usr/lib/libicuuc.so.[0-9]*') +
                            glob.glob('/usr/local/lib/libicuuc.so.[0-9]*'))
        versioned = [p for p in candidates if re.search(r'\.so\.\d+$', p)]
        if not versioned:
            raise SystemExit('tssgen: no libicuuc.so.NN found')
        path = versioned[-1]
        self.version = int(re.search(r'\.so\.(\d+)$', path).group(1))
        self.lib = ctypes.CDLL(path)
        v = self.version
        c = ctypes
        err_t = c.POINTER(c.c_int32)

        def fn(name, restype, *argtypes):
            f = getattr(self.lib, '%s_%d' % (name, v))
            f.restype = restype
            f.argtypes = list(argtypes)
            return f

        self._open = fn('ucnv_open', c.c_void_p, c.c_char_p, err_t)
        self._set_to_u = fn('ucnv_setToUCallBack', None, c.c_void_p, c.c_void_p, c.c_void_p,
                            c.POINTER(c.c_void_p), c.POINTER(c.c_void_p), err_t)
        self._set_from_u = fn('ucnv_setFromUCallBack', None, c.c_void_p, c.c_void_p, c.c_void_p,
                              c.POINTER(c.c_void_p), c.POINTER(c.c_void_p), err_t)
        self._to_uchars = fn('ucnv_toUChars', c.c_int32, c.c_void_p, c.c_void_p, c.c_int32,
                             c.c_char_p, c.c_int32, err_t)
        self._from_uchars = fn('ucnv_fromUChars', c.c_int32, c.c_void_p, c.c_char_p, c.c_int32,
                               c.c_void_p, c.c_int32, err_t)
        self._reset = fn('ucnv_reset', None, c.c_void_p)
        self._char_age = fn('u_charAge', None, c.c_int32, c.c_void_p)
        self._ccc = fn('u_getCombiningClass', c.c_uint8, c.c_int32)
        self._nfd = fn('unorm2_getNFDInstance', c.c_void_p, err_t)
        self._raw_decomp = fn('unorm2_getRawDecomposition', c.c_int32, c.c_void_p, c.c_int32,
                              c.c_void_p, c.c_int32, err_t)
        self._stop_to_u = c.cast(getattr(self.lib, 'UCNV_TO_U_CALLBACK_STOP_%d' % v),
                                 c.c_void_p).value
        self._stop_from_u = c.cast(getattr(self.lib, 'UCNV_FROM_U_CALLBACK_STOP_%d' % v),
                                   c.c_void_p).value
        err = c.c_int32(0)
        self.nfd = self._nfd(c.byref(err))
        self._cnv = {}
        self._ubuf = (c.c_uint16 * 16)()
        self._bbuf = c.create_string_buffer(16)

    def converter(self, name):
        if name in self._cnv:
            return self._cnv[name]
        c = ctypes
        err = c.c_int32(0)
        cnv = self._open(name.encode(), c.byref(err))
        if not cnv or err.value > 0:
            raise SystemExit('tssgen: ICU has no converter %s' % name)
        old = c.c_void_p()
        oldctx = c.c_void_p()
        self._set_to_u(cnv, self._stop_to_u, None, c.byref(old), c.byref(oldctx), c.byref(err))
        self._set_from_u(cnv, self._stop_from_u, None, c.byref(old), c.byref(oldctx),
                         c.byref(err))
        if err.value > 0:
            raise SystemExit('tssgen: cannot set callbacks on %s' % name)
        self._cnv[name] = cnv
        return cnv

    def decode(self, name, data):
        """The code points that `data` decodes to, or None when it is not a complete mapping."""
        cnv = self.converter(name)
        self._reset(cnv)
        err = ctypes.c_int32(0)
        n = self._to_uchars(cnv, self._ubuf, 16, data, len(data), ctypes.byref(err))
        if err.value > 0 or n <= 0:
            return None
        units = list(self._ubuf[:n])
        out = []
        i = 0
        while i < len(units):
            u = units[i]
            if 0xD800 <= u < 0xDC00 and i + 1 < len(units):
                out.append(0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00))
                i += 2
            else:
                out.append(u)
                i += 1
        return out

    def encode(self, name, cp):
        """The bytes `cp` encodes to (round-trip mappings only), or None."""
        if cp > 0xFFFF:
            return None
        cnv = self.converter(name)
        self._reset(cnv)
        err = ctypes.c_int32(0)
        self._ubuf[0] = cp
        n = self._from_uchars(cnv, self._bbuf, 16, self._ubuf, 1, ctypes.byref(err))
        if err.value > 0 or n <= 0:
            return None
        return self._bbuf.raw[:n]

    def age(self, cp):
        info = (ctypes.c_uint8 * 4)()
        self._char_age(cp, info)
        return tuple(info)

    def ccc(self, cp):
        return self._ccc(cp)

    def raw_decomposition(self, cp):
        """The single-level canonical decomposition of cp as code points, or None."""
        err = ctypes.c_int32(0)
        n = self._raw_decomp(self.nfd, cp, self._ubuf, 16, ctypes.byref(err))
        if n < 0 or err.value > 0:
            return None
        return list(self._ubuf[:n])
