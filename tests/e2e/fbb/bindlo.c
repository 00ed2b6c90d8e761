/* Preloaded into a test partner program (LD_PRELOAD): every bind() of an IPv4
   or IPv6 socket to "any address" binds to loopback instead, so that a program
   that always listens on every address listens on loopback alone. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>

int bind(int fd, const struct sockaddr *a, socklen_t l)
{
    static int (*real)(int, const struct sockaddr *, socklen_t);
    if (!real)
        real = (int (*)(int, const struct sockaddr *, socklen_t))dlsym(RTLD_NEXT, "bind");
    if (a && a->sa_family == AF_INET && l >= sizeof(struct sockaddr_in)) {
        struct sockaddr_in s;
        memcpy(&s, a, sizeof s);
        if (s.sin_addr.s_addr == htonl(INADDR_ANY))
            s.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return real(fd, (struct sockaddr *)&s, sizeof s);
    }
    if (a && a->sa_family == AF_INET6 && l >= sizeof(struct sockaddr_in6)) {
        struct sockaddr_in6 s;
        memcpy(&s, a, sizeof s);
        if (!memcmp(&s.sin6_addr, &in6addr_any, sizeof s.sin6_addr))
            s.sin6_addr = in6addr_loopback;
        return real(fd, (struct sockaddr *)&s, sizeof s);
    }
    return real(fd, a, l);
}
