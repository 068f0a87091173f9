"""The release tooling's own judgments, on small made-up inputs: a copyright
file's terms, an exe's signatures, and SHA256SUMS. Run by scripts/test.sh with pytest."""
import hashlib, json, os, platform, random, re, struct, subprocess, sys, uuid, zipfile
from contextlib import nullcontext
from unittest.mock import Mock
from operator import setitem
from pathlib import Path

import pytest
from asn1crypto import cms, core
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec, padding
from debian.copyright import Copyright
from debian.deb822 import BuildInfo, Packages

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "release"))
import buildinfo, components, machine, notices, readme, rebuild, sbom, signature, verdict
from verdict import Failure

COPYRIGHT = """Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/

Files: mingw-w64-*
Copyright: 2009 the mingw-w64 project
License: ZPL-2.1
 The ZPL's text.

Files: mingw-w64-crt/misc/*
Copyright: 2020 A. Misc
License: expat

Files: mingw-w64-crt/stdio/wcrtomb.c mingw-w64-libraries/winpthreads/src/thread.c
Copyright: 2021 A. Stdio
License: expat

Files: mingw-w64-libraries/winpthreads/src/wcrtomb.c
Copyright: 2022 A. Thread
License: BSD-3-clause and expat
"""
EXPAT = "License: expat\n Permission is hereby granted.\n"
PACKAGE = components.Package("mingw-w64-x86-64-dev", "1", "all")

def copyrights(text):
    return {PACKAGE.name: Copyright(text.splitlines(), strict=False)}

@pytest.mark.parametrize("text, paragraph, why", [
    (COPYRIGHT + "\n" + EXPAT, "3", None),
    (COPYRIGHT, "3", "paragraph 3 of its copyright file (Files: mingw-w64-crt/misc/*) names"
                     " the licence expat"),
    (COPYRIGHT + "\n" + EXPAT, "5", "names the licence BSD-3-clause without its text"),
])
def test_each_licence_named_has_its_text(text, paragraph, why):
    record = components.Record("x.exe", *PACKAGE, "libmingwex.a", "m", "c", "MIT", paragraph, "")
    with pytest.raises(Failure, match=f"^{PACKAGE.name}: ") if why else nullcontext() as caught:
        assert notices.terms_text(record, copyrights(text)).endswith("\n\n" + EXPAT.rstrip("\n"))
    assert not why or why in str(caught.value)

@pytest.mark.parametrize("sources, stem, why", [
    # Covered by a wildcard, while a file of its name is named elsewhere.
    (["mingw-w64-crt/misc/%.c"], "wcrtomb", "has terms for mingw-w64-crt/stdio/wcrtomb.c, which"),
    # Named itself, beside another file of its name.
    (["mingw-w64-libraries/winpthreads/src/%.c"], "wcrtomb", [("5", "BSD-3-Clause AND MIT")]),
    # A header compiled in is not the member's source, whatever its name: its paragraph, as SPDX.
    (["mingw-w64-libraries/winpthreads/src/%.c", "mingw-w64-crt/misc/pthread.h"], "thread",
     [("4", "MIT"), ("3", "MIT")]),
    (["gcc/%.c"], "x", "no Files paragraph of its copyright file covers gcc/x.c"),
    ([], "x", [("", "GPL")]),  # a row that gives its terms by ranges, not its source's paragraph
])
def test_the_source_that_a_row_names(sources, stem, why):
    ranges = ("", "") if sources else ("GPL", "/a/,/b/")
    row = components.Row("c", ["libx.a"], ["*"], sources, *ranges)
    with pytest.raises(Failure, match=re.escape(why)) if type(why) is str else nullcontext():
        found = components.member_records("x.exe", PACKAGE, "libx.a", stem, row,
                                          copyrights(COPYRIGHT))
        assert [(record.paragraph, record.licence) for record in found] == why

MIXED = [components.Row("d", ["libstdc++.a"], ["cp-demangle"], [], "GPL-2.0-or-later", "/a/,/b/"),
         components.Row("g", ["libgcc.a", "libstdc++.a"], ["*"], [], "GPL-3.0-or-later", "/a/,/b/")]

@pytest.mark.parametrize("name, stem, found", [
    ("libstdc++.a", "cp-demangle", "d"), ("libgcc.a", "_ctors", "g"),
    # Pulled in by a new runtime: named, not taken to be under another member's terms.
    ("libstdc++.a", "new_op", "libstdc++.a in more than one row, yet takes all its members (*)"),
])
def test_a_mixed_archive_lists_its_members(name, stem, found):
    if len(found) == 1:  # a row's component, or else what the problem says
        assert components.row_of(MIXED, name, stem, "").component == found
    else:
        with pytest.raises(Failure, match=re.escape(found) + f".*name {stem} there"):
            components.row_of(MIXED, name, stem, "")

@pytest.fixture(scope="module")
def signed(tmp_path_factory):
    """Tiny exes signed by osslsigncode's options and as signtool signs: by RSA-PSS, by ECDSA."""
    folder = tmp_path_factory.mktemp("signed")

    def run(*command):
        subprocess.run(command, cwd=folder, check=True, capture_output=True)
    for name, code in [("tiny", "void start(void) {}"), ("other", "int start(void) { return 1; }")]:
        (folder / f"{name}.c").write_text(code + "\n")
        run("x86_64-w64-mingw32-gcc-posix", "-nostdlib", "-estart", f"-o{name}.exe", f"{name}.c")
    for key, new in [("rsa", ["rsa:2048"]), ("ec", ["ec", "-pkeyopt", "ec_paramgen_curve:P-256"])]:
        run("openssl", "req", "-x509", "-newkey", *new, "-nodes", "-days", "1", "-subj",
            f"/CN=Test {key} signer", "-keyout", f"{key}.key", "-out", f"{key}.pem")
    (folder / "t61.cnf").write_text("[req]\nstring_mask = nombstr\ndistinguished_name = n\n[n]\n")
    for name, *options in [("t61", "-utf8", "-subj", "/CN=Caméra, signer", "-set_serial", "-5"),
                           ("long", "-subj", "/O=Long serial/CN=Long", "-set_serial", "0x" + "7f"
                            * 20)]:
        run("openssl", "req", "-x509", "-key", "rsa.key", "-config", "t61.cnf", *options, "-out",
            f"{name}.pem")  # a T61String of Latin-1 and a negative serial; a 20-octet serial
        (folder / f"{name}.key").write_bytes((folder / "rsa.key").read_bytes())
    for digest, unsigned, out, key, *nest in [("sha1", "tiny.exe", "sha1.exe", "rsa"),
                                              ("sha384", "sha1.exe", "nested.exe", "ec", "-nest"),
                                              ("sha256", "other.exe", "other-signed.exe", "rsa"),
                                              ("sha256", "tiny.exe", "ec.exe", "ec"),
                                              ("sha256", "tiny.exe", "ph.exe", "t61", "-ph", "-ac",
                                               "ec.pem"), ("sha512", "tiny.exe", "blob.exe", "long",
                                                           "-addUnauthenticatedBlob")]:
        run("osslsigncode", "sign", *nest, "-certs", f"{key}.pem", "-key", f"{key}.key", "-n",
            "Café", "-i", "https://exämple.org/", "-h", digest, "-in", unsigned, "-out", out)
    run("osslsigncode", "extract-signature", "-in", "nested.exe", "-out", "nested.p7")
    run("sh", "-c", "cat rsa.pem ec.pem >both.pem && osslsigncode attach-signature -sigin nested.p7"
        " -CAfile both.pem -in tiny.exe -out attached.exe")
    key = serialization.load_pem_private_key((folder / "rsa.key").read_bytes(), None)
    def pss(signed_data, signer):  # by SHA-512, a mask by SHA-1 (the default), a 64-byte salt
        signer["signed_attrs"].append({"type": "1.2.3.4", "values": [core.Integer(1)]})
        signer["signature_algorithm"] = {"algorithm": "rsassa_pss", "parameters": {
            "hash_algorithm": {"algorithm": "sha512"}, "salt_length": 64}}
        signer["signature"] = key.sign(b"\x31" + signer["signed_attrs"].dump()[1:],  # a SET OF
            padding.PSS(padding.MGF1(hashes.SHA1()), 64), hashes.SHA512())
    (folder / "pss.exe").write_bytes(retabled(signed=pss)((folder / "sha1.exe").read_bytes()))
    key = serialization.load_pem_private_key((folder / "ec.key").read_bytes(), None)
    def by_key(signed_data, signer):  # an ECDSA signature named by its key's algorithm alone
        signer["signature_algorithm"] = {"algorithm": "1.2.840.10045.2.1"}
        signer["signature"] = key.sign(b"\x31" + signer["signed_attrs"].dump()[1:],
                                       ec.ECDSA(hashes.SHA256()))
    (folder / "by-key.exe").write_bytes(retabled(signed=by_key)((folder / "ec.exe").read_bytes()))
    return folder

def corrupt(data):
    """A bit of the last signature's value flipped: it ends the table, but for zeros."""
    data = bytearray(data)
    data[len(data.rstrip(b"\0")) - 10] ^= 1
    return bytes(data)

def retabled(table=bytes, signed=None):
    """The exe, its SignedData changed by signed(it, its signer), then its table by table."""
    def changed(data):
        where = signature.layout(data)
        new = data[where.table:]
        if signed:
            info = cms.ContentInfo.load(new[8:])
            signed(info["content"], info["content"]["signer_infos"][0])
            der = info.dump(force=True)
            new = struct.pack("<IHH", 8 + len(der), 0x200, 2) + der + bytes(-len(der) % 8)
        new = table(new)
        size = struct.pack("<I", len(new))
        return data[:where.entry + 4] + size + data[where.entry + 8:where.table] + new
    return changed

def setting(name, value, where=lambda d, s: s):
    """The exe, where's (its signer's) name set to value: a list filtered by it, where callable."""
    return retabled(signed=lambda d, s: setitem(where(d, s), name, [
        each for each in where(d, s)[name] if value(each)] if callable(value) else value))

RSA, EC, T61 = "CN=Test rsa signer", "CN=Test ec signer", "CN=Caméra\\, signer"
PSS = lambda d, s: s["signature_algorithm"]["parameters"]
NO_CONTENT = [{"type": "microsoft_nested_signature", "values": [{"content_type": "signed_data"}]}]

@pytest.mark.filterwarnings("error")  # no library's warning reaches the output
@pytest.mark.parametrize("exe, change, why", [  # why: the signers if accepted; 2 if "judge", "read"
    ("nested.exe", bytes, [RSA, EC]), ("attached.exe", bytes, [RSA, EC]), ("pss.exe", bytes, [RSA]),
    ("ph.exe", bytes, [T61]), ("blob.exe", bytes, ["CN=Long,O=Long serial"]),
    ("by-key.exe", bytes, [EC]),
    ("nested.exe", corrupt, "its signature 1 is corrupt: its value does not verify"),
    ("sha1.exe", corrupt, "its signature 0 is corrupt: its value does not verify"),
    ("tiny.exe", bytes, "it carries no signature"),
    ("nested.exe", lambda data: b"<!DOCTYPE html>\n<html></html>\n", "not a Windows executable"),
    ("nested.exe", lambda data: data[:-100], "its certificate table ends at byte"),
    ("sha1.exe", lambda data: data + b"tail", "ends at byte"),
    ("other-signed.exe", bytes, "its code differs from this build's from offset"),
    ("sha1.exe", lambda data: data[:1000] + bytes([data[1000] ^ 1]) + data[1001:], "1000 (0x3e8)"),
    ("sha1.exe", retabled(lambda t: struct.pack("<I", len(t) + 4096) + t[4:] + b"A" * 4096),
     "bytes after its signature, in its certificate table"),
    ("sha1.exe", retabled(lambda t: t + t), "a second entry in its certificate table"),
    ("sha1.exe", retabled(lambda t: struct.pack("<I", len(t) + 4096) + t[4:]), "s dwLength is "),
    ("sha1.exe", retabled(lambda t: t[:6] + b"\1\0" + t[8:]), "of revision 0x0200, type 1"),
    ("sha1.exe", lambda data: data.replace(hashlib.sha1(signature.signed_content(data)).digest(),
     bytes(20)), "its signature 0 does not sign this code"),
    ("sha1.exe", setting("signed_attrs", lambda each: each["type"].native != "message_digest"),
     "do not hold SpcIndirectDataContent's contentType and messageDigest, once each"),
    ("sha1.exe", retabled(signed=lambda d, s: setitem(d, "certificates", None)), "not carry"),
    ("nested.exe", setting("sid", {"subject_key_identifier": bytes(20)}), "be read: the signature"),
    ("sha1.exe", retabled(signed=lambda d, s: setitem(s, "digest_algorithm", {"algorithm": "md5"})),
     "its signature 0 is in a form this check cannot judge: the digest md5"),
    ("sha1.exe", setting("signature_algorithm", {"algorithm": "sha256_dsa"}), "judge: the algor"),
    ("sha1.exe", setting("signature_algorithm", {"algorithm": "sha256_ecdsa"}), "0 is corrupt: its"),
    ("sha1.exe", retabled(lambda t: t[:8] + b"\xff" * (len(t) - 8)), "signatures cannot be read"),
    ("sha1.exe", retabled(lambda t: t[:4]), "its certificate table's entry is of revision 0x0000"),
    ("sha1.exe", retabled(lambda t: t[:-30]), "cannot be read: the length at offset"),
    ("nested.exe", retabled(signed=lambda d, s: d["signer_infos"].append(s)), "cannot be read"),
    ("sha1.exe", setting("signature_algorithm", {"algorithm": "rsassa_pss"}), "be read: the sig"),
    ("pss.exe", setting("salt_length", -1, PSS), "be read: the signature at offset"),
    ("sha1.exe", setting("unsigned_attrs", NO_CONTENT), "cannot be read: the signature at offset"),
])
def test_signatures_judged(signed, exe, change, why):
    (signed / "judged.exe").write_bytes(change((signed / exe).read_bytes()))
    with pytest.raises(signature.Failure) if type(why) is str else nullcontext() as refused:
        assert signature.judge(signed / "tiny.exe", signed / "judged.exe") == why  # its signers
    if type(why) is str:  # refused (1), or in a form this check cannot judge or read (2)
        assert why in str(refused.value) and refused.value.status == 1 + (
            "judge" in why or "read" in why)

@pytest.mark.filterwarnings("error")
@pytest.mark.parametrize("exe", ["nested.exe", "ph.exe"])
def test_bytes_changed_at_random(signed, tmp_path, exe):  # each with a status, none a traceback
    data, chance, seen = (signed / exe).read_bytes(), random.Random(exe), set()
    table = signature.layout(data).table
    for _ in range(100):
        changed = bytearray(data)
        for _ in range(chance.randint(1, 3)):
            changed[chance.randrange(table, len(data))] = chance.randrange(256)
        (tmp_path / "tiny.exe").write_bytes(changed)
        seen.add(signature.main(["check", str(tmp_path), str(signed / "tiny.exe")]))
    assert seen == {0, 1, 2}

@pytest.mark.parametrize("signed_as, status", [
    ({"tiny.exe": "sha1.exe", "other.exe": "other-signed.exe"}, 0),
    ({"tiny.exe": "sha1.exe", "other.exe": "sha1.exe"}, 1),  # refused
    ({"other.exe": "other-signed.exe"}, 2), ({"other.exe": "sha1.exe"}, 1),  # no tiny.exe
    ({"tiny.exe": "sha1.exe", "other.exe": "other-signed.exe", "other.c": "sha1.exe"}, 2)])
def test_the_check_exits(signed, tmp_path, signed_as, status):  # other.c: a BUILD, not an exe
    for name, exe in signed_as.items():
        (tmp_path / name).write_bytes((signed / exe).read_bytes())
    builds = [str(signed / name) for name in dict.fromkeys(["tiny.exe", "other.exe", *signed_as])]
    assert signature.main(["check", str(tmp_path), *builds]) == status

def test_the_signers_named(signed, capsys):  # of an unsigned exe, none; and a usage's status
    assert signature.main(["signers", str(signed / "tiny.exe"), str(signed / "nested.exe")]) == 0
    assert capsys.readouterr().out == "CN=Test rsa signer\nCN=Test ec signer\n"
    with pytest.raises(Failure, match="Usage"):
        signature.main(["sign"])

def test_a_fault_in_the_check_itself_is_no_refusal(signed, monkeypatch):
    monkeypatch.setattr(signature, "digest", lambda name: {}[name])  # a typo, say
    with pytest.raises(KeyError):
        signature.judge(signed / "tiny.exe", signed / "sha1.exe")

X = hashlib.sha256(b"x").hexdigest()  # each file named below holds "x"
@pytest.mark.parametrize("text, read", [
    (f"{X}  a.zip\r\n{X} *b\r\n{X}  c \r\n{X}  d\r\r\n\r\n", ["a.zip", "b", "c ", "d\r"]),
    (f"\n# by hand\n  {X}  a.zip\n\nSHA256 (b (1).exe) = {X.upper()}", ["a.zip", "b (1).exe"]),
    (f"{X} a.zip\n{X}\tb.exe\n", ["a.zip", "b.exe"]),  # md5 -r's order
    (f"\\{X}  back\\\\slash\\n\n\\SHA256 (c\\r) = {X}\n", ["back\\slash\n", "c\r"]),
    (f"{X}  a.zip\n".encode("utf-16"), "it is UTF-16 text"),
    (f"{X}  a.zip\n{X[1:]}  b.exe\n", "line 2 is neither DIGEST  NAME nor SHA256 (NAME)"),
    (f"{X}  a.zip\n{X} b.exe\n", "line 2 mixes DIGEST NAME with DIGEST  NAME"),
    (f"{X}  a.zip\n{X} *a.zip\n", "line 2 names a.zip a second time"),
    (f"{X}  ../a.zip\n", "line 1 names '../a.zip', not a file beside SHA256SUMS"),
    (f"{X}  a.zip\n{X}  ..\n", "line 2 names '..', not a file"),
    (f"\\{X}  a\\t.zip\n", "line 1 has a NUL byte or an unknown escape"),
    ("\r\n# none\n", "it lists no file"),
])
def test_sha256sums_read_as_sha256sum_reads_them(tmp_path, text, read):
    data = text if isinstance(text, bytes) else text.encode()
    if isinstance(read, str):
        with pytest.raises(Failure, match=re.escape(read)):
            rebuild.read_sums(data)
        return
    assert rebuild.read_sums(data) == dict.fromkeys(read, X)
    for name in read:  # and GNU sha256sum -c reads the same files, and no other line
        (tmp_path / name).write_bytes(b"x")
    subprocess.run(["sha256sum", "-c", "--strict", "--quiet"], input=data, cwd=tmp_path, check=True)

@pytest.mark.parametrize("left_out, listed", [
    ((), "app e lib pre prov"),  # the first alternative, a virtual package's provider, essentials
    (("lib",), "alt app e pre prov"), (("prov",), "virtual is not installed.")])
def test_the_packages_that_the_buildinfo_lists(left_out, listed):
    packages = {name: buildinfo.Installed(name, "1", name == "e", provides.split(), buildinfo.names(
        depends)) for name, provides, depends in [("app", "", "lib | alt (>= 1), virtual:any"),
        ("lib", "", ""), ("alt", "", ""), ("prov", "virtual", ""), ("e", "", "pre"), ("pre", "", ""),
        ("wine64", "", "")] if name not in left_out}
    with pytest.raises(Failure, match=listed) if "." in listed else nullcontext():
        assert buildinfo.closure(packages, ["app"]) == listed.split()

def test_the_buildinfo_lists_a_closed_set_one_relation_each(tmp_path):
    (tmp_path / "a.zip").write_bytes(b"x")
    made = subprocess.run([Path(buildinfo.__file__), "1", tmp_path / "a.zip"], capture_output=True,
                          text=True, env=dict(os.environ, SOURCE_DATE_EPOCH="1"), check=True)
    relations = BuildInfo(made.stdout.splitlines()).relations["installed-build-depends"]
    listed = {one["name"] for one, *more in relations if not more and one["version"][0] == "="}
    assert len(listed) == len(relations) > 100 and not listed & {"wine64", "googletest", "pytest"}
    arch = subprocess.run(["dpkg", "--print-architecture"], capture_output=True, text=True).stdout
    lines = Path("/var/lib/dpkg/status").read_text().splitlines()
    status = {p["Package"]: p for p in Packages.iter_paragraphs(lines, use_apt_pkg=False)
              if p["Status"] == "install ok installed" and p["Architecture"] in (arch.strip(), "all")}
    named = listed | {one["name"] for name in listed for one, in status[name].relations["provides"]}
    left = [f"{name}: {field} {[one['name'] for one in relation]}" for name in listed for field in
            ("pre-depends", "depends") for relation in status[name].relations[field]
            if not {one["name"] for one in relation} & named]
    assert left == [], "Not in the set, though a package of it depends on them:\n" + "\n".join(left)

@pytest.mark.parametrize("status, signed", [("", False), (" M README.md\n", True)])  # git's
def test_the_buildinfo_read_back(tmp_path, monkeypatch, status, signed):
    monkeypatch.setattr(buildinfo, "output", lambda *command: status if "status" in command
                        else verdict.output(*command))
    (tmp_path / "a").write_text(buildinfo.buildinfo("1.2", {"a.zip": b"x"}, signed, "9").dump())
    read = buildinfo.read(tmp_path / "a")
    assert (read.uncommitted, read.signed, read.version) == (bool(status), signed, "1.2")

EXE = "list-capture-devices.exe"
FILES = {"a.zip": b"x", EXE: b"x", "THIRD-PARTY-NOTICES.txt": b"x"}  # X, SHA256SUMS says
SUMS = "".join(f"{X}  {name}\n" for name in FILES).encode()
INFO = ("Source: list-capture-devices\nVersion: 1\nCommit: 1\nSource-Date-Epoch: 1\n"
        "Build-Architecture: amd64\nBuild-Distribution: debian 12 (bookworm)\n"
        "Installed-Build-Depends:\n a (= 1)\n")

@pytest.mark.parametrize("rebuilt, downloaded, sums, same", [
    ({}, FILES, SUMS, (True, True)), ({}, {**FILES, "a.zip": b"z"}, SUMS, (False, True)),
    ({}, {**FILES, "THIRD-PARTY-NOTICES.txt": b"n"}, SUMS, (False, True)),
    ({}, {"a.zip": b"x"}, SUMS, (True, True)),  # its lines stand for the files not downloaded
    ({EXE: b"y"}, {"a.zip": b"x"}, SUMS, (False, False, f"{EXE}: SHA256SUMS gives {X}")),
    ({}, FILES, SUMS.replace(b"\n", b"\r\n"), (True, False)),  # the same digests, in other bytes
    ({}, FILES, SUMS.replace(X.encode(), b"0" * 64, 1), (False, False)),  # its zip's line differs
    ({}, {**FILES, "my notes.txt": b"x"}, SUMS + f"{X}  my notes.txt\n".encode(),
     (False, False, "my notes.txt: the build makes no file of that name\n")),
])
def test_a_rebuild_compared(tmp_path, monkeypatch, capsys, rebuilt, downloaded, sums, same):
    monkeypatch.setattr(rebuild, "explain", lambda *_: None)  # diffoscope, installed if missing
    ours = {**FILES, **rebuilt}
    listing = "".join(f"{hashlib.sha256(data).hexdigest()}  {name}\n" for name, data in
                      ours.items())
    for folder, files in [("ours/build/release", {**ours, "SHA256SUMS": listing.encode(),
                                                  "a.buildinfo": INFO.encode()}),
                          ("theirs", {**downloaded, "SHA256SUMS": sums})]:
        (tmp_path / folder).mkdir(parents=True)
        for name, data in files.items():
            (tmp_path / folder / name).write_bytes(data)
    ours, sums = tmp_path / "ours/build/release", rebuild.read_sums(sums)
    assert rebuild.compare(tmp_path / "theirs", sums, ours) == same[:2]
    assert all(said in capsys.readouterr().out for said in same[2:])  # what differs, where said
    judged = rebuild.Download(tmp_path / "theirs", sums, "a.buildinfo",
                              buildinfo.read(ours / "a.buildinfo"), False)
    with nullcontext() if same[0] else pytest.raises(Failure, match="rebuild differs") as caught:
        rebuild.judge(judged, tmp_path / "ours")  # the rebuild's last step: 1 where it differs
    assert same[0] or caught.value.status == 1

@pytest.mark.parametrize("downloaded, zipped, right, taken", [
    ({EXE: "sha1.exe"}, False, True, {EXE: ["CN=Test rsa signer"]}),  # as downloaded
    ({}, True, True, {EXE: ["CN=Test rsa signer"]}),  # as the zip that SHA256SUMS lists holds it
    ({}, "-P", True, "is encrypted, password required"),
    ({}, False, True, {}), ({}, True, False, "its digest is not the one SHA256SUMS gives"),
    ({"a.zip": b"<html></html>"}, False, True, "it cannot be read as a zip"),
    ({EXE: b"<html></html>"}, False, True, "it is not a Windows executable. Download it again"),
])
def test_exes_taken(signed, tmp_path, downloaded, zipped, right, taken):
    if zipped == "-P":  # encrypted, by Info-ZIP: zipfile encrypts nothing
        (tmp_path / "z").mkdir()
        (tmp_path / "z" / EXE).write_bytes((signed / "sha1.exe").read_bytes())
        subprocess.run(["zip", "-q", "-P", "x", tmp_path / "a.zip", EXE], cwd=tmp_path / "z")
    with zipfile.ZipFile(tmp_path / "a.zip", "a") as archive:
        if zipped is True:
            archive.write(signed / "sha1.exe", EXE)
    for name, data in downloaded.items():  # bytes, or a signed exe's name
        (tmp_path / name).write_bytes(data if type(data) is bytes else (signed / data).read_bytes())
    digest = hashlib.sha256((tmp_path / "a.zip").read_bytes()).hexdigest() if right else "0" * 64
    with pytest.raises(Failure, match=taken) if isinstance(taken, str) else nullcontext() as no:
        assert rebuild.take_exes(tmp_path, {"a.zip": digest}, "a.zip", tmp_path / "taken") == taken
    assert not no or no.value.status == 2  # not judged: a download to be made again
# What the release writes, on made-up records: each member, licence, purl and hash in its place.
GCC, GPL = components.Package("g++-mingw-w64-i686-posix", "1:12+b1", "amd64"), "GPL-2.0-or-later"
X86, DEMANGLER = "list-capture-devices-x86.exe", "libiberty's C++ demangler"
RECORDS = [components.Record(exe, *package, *taken) for exe, package, *taken in [
    (EXE, PACKAGE, "libmingwex.a", "strnlen", "MinGW-w64 runtime", "MIT", "3", ""),
    (EXE, PACKAGE, "libmingwex.a", "wctob", "MinGW-w64 runtime", "MIT", "3", ""),
    (EXE, PACKAGE, "crt2.o", "-", "MinGW-w64 runtime", "ZPL-2.1", "2", ""),
    (X86, PACKAGE, "libmingwex.a", "strnlen", "MinGW-w64 runtime", "MIT", "3", ""),
    (X86, GCC, "libstdc++.a", "cp-demangle", DEMANGLER, GPL + " WITH GCC-exception-2.0", "",
     "release/cp-demangle.txt"),
    (X86, GCC, "libgcc.a", "-", "GCC runtime libraries", GPL, "", "release/cp-demangle.txt")]]
@pytest.mark.parametrize("more, expat, why", [([], EXPAT, ""), ([RECORDS[-1]._replace(licence="X")],
    EXPAT, "under X,"), ([], EXPAT + " /usr/share/common-licenses/MIT\n", "/usr/share/common-")])
def test_the_notices_name_each_member_and_its_terms(monkeypatch, more, expat, why):
    monkeypatch.setattr(notices, "read_copyright",
                        lambda name, _: copyrights(f"{COPYRIGHT}\n{expat}")[name])
    with pytest.raises(Failure, match=why) if why else nullcontext() as refused:
        lines = notices.notices("1.2.3", RECORDS + more).splitlines()
        at = [lines.index(line) for line in [  # a ValueError where one is left out
            "Third-party notices of list-capture-devices 1.2.3", "MinGW-w64 runtime",
            "Licence: MIT AND ZPL-2.1", f"In {EXE}, from Debian's mingw-w64-x86-64-dev 1:",
            "  libmingwex.a: strnlen, wctob", "  crt2.o", f"In {X86}, from Debian's "
            "mingw-w64-x86-64-dev 1:", "  libmingwex.a: strnlen", "License: ZPL-2.1",
            " The ZPL's text.", " Permission is hereby granted.", "GCC runtime libraries",
            f"Licence: {GPL}", f"In {X86}, from Debian's {GCC.name}", f"{GCC.version}:",
            "  libgcc.a", "   Demangler for g++ V3 ABI.", " " * 20 + "GNU GENERAL PUBLIC LICENSE",
            DEMANGLER, f"Licence: {GPL} WITH GCC-exception-2.0", "  libstdc++.a: cp-demangle"]]
        assert at == sorted(at) and [lines.count(line) for line in [" " * 20 + "GNU GENERAL PUBLIC"
                                     " LICENSE", "=" * 76, "Copyright: 2020 A. Misc"]] == [2, 3, 1]
    assert not why or refused.value.status == 1

@pytest.mark.parametrize("ranges, said", [("/^b/,/^d/", "b\nc"), ("/^z/,/^d/", "has no lines /^z")])
def test_the_lines_of_a_range(tmp_path, ranges, said):
    (tmp_path / "copyright").write_text("a\nb\nc\nd\n")
    with pytest.raises(Failure, match=re.escape(said)) if "no" in said else nullcontext():
        assert notices.ranges_text(tmp_path / "copyright", ranges) == said

@pytest.mark.parametrize("line, row", [("c | a.a | * | x/%.c y.h", (["x/%.c", "y.h"], "", "")),
    ("c | a.a | * | GPL-2.0-or-later /^x/,/^y/", ([], "GPL-2.0-or-later", "/^x/,/^y/")),
    ("c | a.a | * | MIT release/x.txt", ([], "MIT", "release/x.txt")), ("c | a.a | *", "not comp")])
def test_a_row_of_components_txt(tmp_path, line, row):
    (tmp_path / "rows").write_text(f"# c | files | members | terms\n\n{line}\n")
    with pytest.raises(Failure, match=row) if type(row) is str else nullcontext() as caught:
        assert components.read_rows(tmp_path / "rows") == [("c", ["a.a"], ["*"], *row)]
    assert type(row) is not str or caught.value.status == 2

PURL, PURL86 = ("pkg:deb/debian/mingw-w64-x86-64-dev@1?arch=all",
                "pkg:deb/debian/g++-mingw-w64-i686-posix@1%3A12%2Bb1?arch=amd64")
@pytest.mark.parametrize("ref, field, value", [
    (EXE, "hashes", [{"alg": "SHA-256", "content": hashlib.sha256(EXE.encode()).hexdigest()}]),
    (EXE, "dependsOn", [PURL]), (X86, "dependsOn", [PURL86, PURL]), (GCC.name, "purl", PURL86),
    (PACKAGE.name, "licenses", [{"expression": "MIT AND ZPL-2.1"}]),
    (GCC.name, "licenses", [{"expression": f"{GPL} AND {GPL} WITH GCC-exception-2.0"}]),
    (GCC.name, "description", f"{DEMANGLER}; GCC runtime libraries, linked in from libgcc.a, "
     "libstdc++.a"), ("list-capture-devices", "dependsOn", [EXE, X86]),
    ("metadata", "timestamp", "1970-01-02T00:00:00Z")])
def test_the_bill_of_materials(tmp_path, ref, field, value):
    exes = [tmp_path / EXE, tmp_path / X86]
    for exe in exes:
        exe.write_bytes(exe.name.encode())
    bom = sbom.bill("1.2.3", RECORDS, exes, 86400)
    found = {(part["name"], key): each for part in bom["components"] for key, each in part.items()}
    found |= {(part["ref"], "dependsOn"): part["dependsOn"] for part in bom["dependencies"]}
    assert (found | {("metadata", "timestamp"): bom["metadata"]["timestamp"]})[ref, field] == value

LIB = "/usr/x86_64-w64-mingw32/lib/"
@pytest.mark.parametrize("text, taken", [  # the members of the first section, and objects whole
    (f"{LIB}libmingwex.a(lib64_libmingwex_a-strnlen.o)\nliblister.a(report.cpp.obj)   main (f)\n"
     f"Discarded input sections\n{LIB}libmingwex.a(nosuch.o)\nLOAD {LIB}crt2.o\nLOAD main.obj\n",
     [("-", "MinGW-w64 start-up code"), ("strnlen", "MinGW-w64 runtime")]),
    ("/usr/lib/libx.a(x.o)\n", "links /usr/lib/libx.a, which no installed Debian package ships"),
    (f"{LIB}libmingwex.a(lib64_libmingwex_a-nosuch.o)\n", "(nosuch), of mingw-w64-x86-64-dev,")])
def test_a_link_map_read(tmp_path, text, taken):
    (tmp_path / "x.map").write_text(text)
    with pytest.raises(Failure, match=re.escape(taken)) if type(taken) is str else nullcontext():
        assert [(r.member, r.component) for r in components.records([tmp_path / "x.map"])] == taken
# The rebuild's steps, and the status of what stops each: 1 differs or refused, 2 not judged.
LISTED = SUMS + f"{X}  a.buildinfo\n".encode()
HEAD = verdict.output("git", "-C", rebuild.TOP, "rev-parse", "HEAD").strip()
@pytest.mark.parametrize("files, said", [
    ({}, "No SHA256SUMS in"), ({"SHA256SUMS": SUMS}, "No build information in"),
    ({"SHA256SUMS": "x\n"}, "SHA256SUMS: line 1 is neither DIGEST  NAME"),
    ({"SHA256SUMS": LISTED, "a.buildinfo": INFO.replace(": list-", ": a-")}, "is not the"),
    ({"SHA256SUMS": LISTED, "a.buildinfo": INFO.replace("debian 12", "Debian 12")}, "records no B"),
    ({"SHA256SUMS": LISTED, "a.buildinfo": INFO.replace("(= 1)", "(>= 1)")}, "a other than as"),
    ({"SHA256SUMS": LISTED, "a.buildinfo": INFO + "Signed-Exes: yes\n"}, "carries a signature"),
    ({"SHA256SUMS": LISTED, "a.buildinfo": INFO + "Signed-Exes: yes\n", EXE: "x"}, "Not both"),
    ({"SHA256SUMS": LISTED, "a.buildinfo": INFO}, "This checkout does not have commit 1"),
    ({"SHA256SUMS": LISTED, "a.buildinfo": INFO.replace("Commit: 1", f"Commit: {HEAD}")
      + "Uncommitted-Changes: yes\n"}, "built with uncommitted changes")])
def test_a_rebuild_that_cannot_be_judged(tmp_path, monkeypatch, files, said):
    monkeypatch.setattr(signature, "signers", lambda data: ["CN=Anyone"])  # of any exe here
    for name, data in files.items():
        (tmp_path / name).write_bytes(data if type(data) is bytes else data.encode())
    with pytest.raises(Failure, match=said) as caught:
        rebuild.rebuild(rebuild.read_download(tmp_path, tmp_path / "s"), tmp_path, named=True)
    assert caught.value.status == 2

LINKS = "[C](CHECKING.md#the-digest), [L](LICENSE), [A](#x)"  # LICENSE: in the zip

@pytest.mark.parametrize("address, origin, said", [  # address None: REPOSITORY_URL unset
    ("https://example.org/o/x", "", "<https://example.org/o/x>, and this release's page, "
                                "<https://example.org/o/x/releases/tag/v1.2.3>."),
    ("https://example.org/o/x", "", "[C](https://example.org/o/x/blob/v1.2.3/CHECKING.md#the-"
                                    "digest), [L](LICENSE), [A](#x)"),
    ("", "git@example.org:o/x.git", readme.LINE), ("", "", LINKS),
    (None, "git@example.org:o/x.git", "<https://example.org/o/x>, and"),
    (None, "ssh://git@example.org:22/o/x", "<https://example.org/o/x>, and"),
    (None, "https://me:token@example.org/g/o/x.git/", "<https://example.org/g/o/x>, and"),
    (None, "/srv/x.git", LINKS), (None, "file:///srv/x", readme.LINE), (None, "", readme.LINE),
    ("https://example.org/o/x\nField: y", "", "REPOSITORY_URL is not an address"),
    ("https://example.org/o/x.git", "", "REPOSITORY_URL is not an address")])
def test_the_zip_readme_names_the_repository(tmp_path, address, origin, said):
    subprocess.run(["git", "init", "-q", tmp_path], check=True)
    if origin:
        subprocess.run(["git", "-C", tmp_path, "remote", "add", "origin", origin], check=True)
    environment = {name: value for name, value in os.environ.items() if name != "REPOSITORY_URL"}
    if address is not None:
        environment["REPOSITORY_URL"] = address
    (tmp_path / "README.md").write_text(f"# x\n{readme.LINE}\n{LINKS}\n")
    (tmp_path / "LICENSE").write_text("")
    done = subprocess.run([Path(readme.__file__), "1.2.3", "README.md"], cwd=tmp_path,
                          env=environment, capture_output=True, text=True)
    assert said in (tmp_path / "README.md").read_text() + done.stderr

@pytest.mark.parametrize("text", ['"urn:uuid:SERIAL"', '"urn:uuid:SERIAL", 2'])
def test_the_serial_number_is_the_rest_s_digest(text):
    number = uuid.UUID(json.loads(f"[{sbom.numbered(text)}]")[0].removeprefix("urn:uuid:"))
    bits = (1 << 128) - 1 ^ 0xf << 76 ^ 3 << 62  # all but the version's and the variant's
    digest = int(hashlib.sha256(text.encode()).hexdigest()[:32], 16)
    assert (number.version, number.variant, number.int & bits) == (8, uuid.RFC_4122, digest & bits)

@pytest.mark.parametrize("module, arguments, status, said", [
    (components, [], 2, "Usage: "), (notices, ["1"], 2, "Usage: "), (sbom, ["1", "x"], 2, "Usage"),
    (buildinfo, ["1"], 2, "Usage: "), (rebuild, ["a", "b"], 2, "Usage: "), (readme, [], 2, "Usage"),
    (machine, ["x"], 2, "Usage: "), (machine, ["/none", "y"], 2, "There is no file /none"),
    (machine, [__file__, "/tmp"], 2, "/tmp is there already: the machine is made in a folder not"),
    (components, ["/none.map"], 2, "No such file"), (readme, ["1", "x"], 1, "has not one line"),
    (components, ["x"], 0, ""), (machine, [__file__, "m"], 2, "is not the build information")])
def test_what_each_command_exits(tmp_path, monkeypatch, capsys, module, arguments, status, said):
    (tmp_path / "x").write_text("")  # a link map of nothing, and a README without the repository
    monkeypatch.setenv("REPOSITORY_URL", "https://example.org/o/x")
    monkeypatch.setenv("SOURCE_DATE_EPOCH", "1")  # a usage for want of arguments alone
    monkeypatch.chdir(tmp_path)
    monkeypatch.setattr(sys, "argv", [module.__file__, *arguments])
    with pytest.raises(SystemExit) as exited:
        verdict.run(module.main)
    assert exited.value.code == status and said in capsys.readouterr().err

@pytest.mark.parametrize("arch, archived, status, holds, said", [
    ("s390x", "1", 0, "a=1", "records a build on s390x Debian"), ("amd64", "1", 1, "", "exit 1"),
    ("amd64", "1", 0, "a=1", "holds the 1 recorded packages"), ("amd64", "2", 0, "a=2", "no lon"),
    ("amd64", "1", 0, "a=2", "holds other packages than those recorded:\n  a 1: 2"),
    ("amd64", "1", 0, "b=1", "holds other packages than those recorded:\n  a 1: none\n  b: 1,")])
def test_the_machine_made(tmp_path, monkeypatch, capsys, arch, archived, status, holds, said):
    (tmp_path / "b").write_text(INFO.replace("amd64", arch).replace(
        "bookworm", platform.freedesktop_os_release()["VERSION_CODENAME"]))
    says = {"dpkg": "amd64\n", "apt-get": "", "apt-cache": f"a | {archived} | x", "chroot": holds}
    monkeypatch.setattr(machine, "output", lambda *command: says[command[0]])
    monkeypatch.setattr(subprocess, "run", lambda *_, **__: Mock(returncode=status, stdout=""))
    try:
        machine.make(tmp_path / "b", tmp_path / "m")
    except Failure as refused:  # not judged, as all that stops it
        assert refused.status == 2 and said in str(refused)
    else:
        assert said in capsys.readouterr().out
