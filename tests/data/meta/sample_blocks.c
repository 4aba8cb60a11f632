// Fixture for the lookup of block definitions: eval_soma is documented here.
int eval_soma_total(int a) { return a; }
int my_eval_soma(int b);
int xeval_soma (int c);
static int eval_soma2(void);

int eval_soma 	(int a, int b) {
    return a + b;
}
int usa(void) { return eval_dobro(2); }

int eval_dobro(int x) {
    return 2 * x;
}
