#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs one command in a virtual machine that boots Debian's own kernel, for
# the tests that need a kernel driver (comedi) this machine cannot load.
# QEMU without KVM boots the kernel package's vmlinuz with a small
# initramfs of its own (busybox, the virtio and 9p modules, comedi and the
# drivers of its boards), mounts this machine's root read-only over 9p,
# lays a tmpfs over it, so that the command may write anywhere and nothing
# reaches this machine, chroots into it and runs the command there, as
# root, with /dev, /proc and /sys of its own. The guest has an 8255 that reads nothing at
# I/O port 0x300, the test device of QEMU (pc-testdev) at 0xe0, which
# latches what is written to it, and a parallel port at 0x378. It has two
# serial lines wired to each other as by a null-modem cable: a second
# 16550 UART (/dev/ttyS1, the kernel's 8250 driver) and an FTDI USB serial
# adapter on an xHCI controller (/dev/ttyUSB0, usbcore, xhci-pci, usbserial
# and ftdi_sio), its device "adapter". QEMU's monitor answers on the
# guest's first virtio console port (/dev/vport0p1, named "monitor"), so
# that a test in the guest can pull the adapter out (device_del adapter)
# and plug it in again (device_add usb-serial,bus=xhci.0,chardev=adapter,id=adapter).
#
# Usage: tests/kernel/guest.sh WORK COMMAND [ARGUMENTS...]
# WORK holds the initramfs between runs; the kernel package, downloaded
# once, is kept in $BRINDLE_KERNEL_CACHE (default ~/.cache/brindle/kernel).
# Prints what the command printed; exits with its status, or 77 (ctest's
# skip) with the reason when the machine cannot be started here.
set -euo pipefail
work=$(mkdir -p "$1" && cd "$1" && pwd)
shift
skip() {
    echo "guest: skipped: $*" >&2
    exit 77
}
# What the test command installs is missing: under CI, which ran it, that
# is a failure and no reason to skip.
missing() {
    if [ "${CI:-}" = true ]; then
        echo "guest: $* (the test command installs it)" >&2
        exit 1
    fi
    skip "$@"
}

command -v qemu-system-x86_64 >/dev/null ||
    missing "qemu-system-x86_64 is not installed (apt-get install qemu-system-x86)"
busybox=/bin/busybox
file -L "$busybox" 2>/dev/null | grep -q 'statically linked' ||
    missing "$busybox is not a static busybox (apt-get install busybox-static)"

# The kernel: the package linux-image-amd64 depends on, fetched once.
kernel=${BRINDLE_KERNEL_CACHE:-${HOME:-/root}/.cache/brindle/kernel}
if ! compgen -G "$kernel/boot/vmlinuz-*" >/dev/null; then
    package=$(apt-cache depends linux-image-amd64 2>/dev/null |
        awk '/Depends: linux-image-[0-9]/ {print $2; exit}')
    [ -n "$package" ] || skip "apt knows no linux-image-amd64 to download"
    rm -rf "$kernel" && mkdir -p "$kernel/deb"
    (cd "$kernel/deb" && apt-get download "$package" >/dev/null 2>&1) ||
        skip "could not download $package"
    dpkg-deb -x "$kernel"/deb/*.deb "$kernel"
fi
vmlinuz=$(compgen -G "$kernel/boot/vmlinuz-*" | head -n 1)
modules=$(compgen -G "$kernel/lib/modules/*" | head -n 1)

# The initramfs, made again when this script or the kernel changes.
initrd=$work/initrd.gz
if [ ! -s "$initrd" ] || [ "$0" -nt "$initrd" ] || [ "$vmlinuz" -nt "$initrd" ]; then
    root=$work/initramfs
    rm -rf "$root"
    mkdir -p "$root"/{bin,dev,proc,sys,lower,rw,host,modules}
    cp "$busybox" "$root/bin/busybox"
    for tool in sh mount insmod chroot poweroff cat sleep echo; do
        ln -s busybox "$root/bin/$tool"
    done
    for module in drivers/virtio/virtio_ring drivers/virtio/virtio \
        drivers/virtio/virtio_pci_legacy_dev drivers/virtio/virtio_pci_modern_dev \
        drivers/virtio/virtio_pci fs/netfs/netfs fs/fscache/fscache net/9p/9pnet \
        net/9p/9pnet_virtio fs/9p/9p drivers/comedi/comedi drivers/comedi/drivers/comedi_8255 \
        drivers/comedi/drivers/8255 drivers/comedi/drivers/comedi_parport fs/overlayfs/overlay \
        drivers/usb/common/usb-common drivers/usb/core/usbcore drivers/usb/host/xhci-hcd \
        drivers/usb/host/xhci-pci drivers/usb/serial/usbserial drivers/usb/serial/ftdi_sio \
        drivers/char/virtio_console; do
        cp "$modules/kernel/$module.ko" "$root/modules/"
    done
    cat >"$root/init" <<'INIT'
#!/bin/sh
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
for m in virtio_ring virtio virtio_pci_legacy_dev virtio_pci_modern_dev virtio_pci netfs \
    fscache 9pnet 9pnet_virtio 9p overlay; do
    insmod /modules/$m.ko
done
insmod /modules/comedi.ko comedi_num_legacy_minors=4
for m in comedi_8255 8255 comedi_parport usb-common usbcore xhci-hcd xhci-pci usbserial \
    ftdi_sio virtio_console; do
    insmod /modules/$m.ko
done
mount -t 9p -o trans=virtio,version=9p2000.L,ro host /lower
mount -t tmpfs rw /rw
mkdir -p /rw/upper /rw/work
mount -t overlay -o lowerdir=/lower,upperdir=/rw/upper,workdir=/rw/work overlay /host
mount -t proc proc /host/proc
mount -t sysfs sys /host/sys
mount -t devtmpfs dev /host/dev
mount -t devpts devpts /host/dev/pts
command=
for word in $(cat /proc/cmdline); do
    case $word in guest.command=*) command=${word#guest.command=} ;; esac
done
echo "@@@ guest begins"
HOME=/tmp TMPDIR=/tmp PATH=/usr/sbin:/usr/bin:/sbin:/bin chroot /host /bin/bash "$command"
echo "@@@ guest status $?"
poweroff -f
INIT
    chmod +x "$root/init"
    (cd "$root" && find . | "$busybox" cpio -o -H newc 2>/dev/null | gzip -1) >"$initrd.new"
    mv "$initrd.new" "$initrd"
fi

# The command, as a script the guest finds at the same path, run in the
# caller's folder (the same path in the guest), so that relative paths hold.
script=$work/command.sh
{
    printf 'cd %q\n' "$PWD"
    printf '%q ' "$@"
    echo
} >"$script"

parallel=$work/parallel.out
console=$work/console.log
status=0
timeout 900 qemu-system-x86_64 -accel tcg,thread=multi -smp ${BRINDLE_GUEST_CPUS:-2} -m 1024 -nographic -no-reboot \
    -kernel "$vmlinuz" -initrd "$initrd" \
    -append "console=ttyS0 quiet loglevel=3 panic=-1 rdinit=/init guest.command=$script" \
    -virtfs local,path=/,mount_tag=host,security_model=none,readonly=on,multidevs=remap \
    -device pc-testdev -parallel "file:$parallel" -monitor none -serial stdio \
    -chardev "socket,id=uart,path=$work/line.sock,server=on,wait=off" \
    -device isa-serial,chardev=uart,index=1 \
    -chardev "socket,id=adapter,path=$work/line.sock,reconnect=1" \
    -device qemu-xhci,id=xhci -device usb-serial,bus=xhci.0,chardev=adapter,id=adapter \
    -chardev "socket,id=monitor,path=$work/monitor.sock,server=on,wait=off" \
    -mon chardev=monitor,mode=readline \
    -chardev "socket,id=monitorport,path=$work/monitor.sock,reconnect=1" \
    -device virtio-serial-pci -device virtserialport,chardev=monitorport,name=monitor \
    </dev/null >"$console" 2>&1 || status=$?
tr -d '\r' <"$console" | awk '/^@@@ guest status/ {exit} found {print} /^@@@ guest begins/ {found = 1}'
result=$(tr -d '\r' <"$console" | awk '/^@@@ guest status/ {print $4}')
if [ -z "$result" ]; then
    grep -q 'guest begins' "$console" ||
        skip "the virtual machine did not start (qemu $status): $(tail -n 5 "$console" | tr '\n' ' ')"
    echo "guest: the command did not end (qemu $status); see $console" >&2
    exit 1
fi
exit "$result"
